#pragma once

#include "Foundation/Date.h"
#include "ReadingsLog/LogRow.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>
#include <span>
#include <vector>

// The car's local history: rows held in memory, sorted by time, and appended to a
// JSON-lines file that is only ever appended to. Main thread only.
class ReadingsLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::span<const LogRow> rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString writeProblem READ writeProblem NOTIFY writeProblemChanged)

public:
    // Rows older than this are dropped from memory at each append (the file keeps them).
    static constexpr double keepSeconds = 400 * 86400.0;

    // Loads the file at `url` (an empty path: memory only); rows dated out of all reason
    // (before 2008, or more than a day ahead of `now`) are skipped. `now` dates the
    // pruning too.
    explicit ReadingsLog(QString url = {}, Clock now = systemNow, QObject* parent = nullptr);

    // "readings.jsonl" in the data folder, which is created when missing.
    static QString defaultURL();

    QString url() const { return m_url; }
    // Every row held, oldest first.
    std::span<const LogRow> rows() const { return std::span<const LogRow>(m_rows).subspan(m_head); }
    std::optional<Date> lastAt() const;

    // Adds the rows whose time is plausible and not held yet, prunes memory to the last
    // 400 days and appends the added rows to the file. Rows that could not be written
    // stay in memory and are written at the next append, before the new ones.
    void append(std::span<const LogRow> incoming);
    // Writes the rows that wait for the file now, without a new one.
    void flush();

    // Why the last write failed, a sentence; empty once a write has succeeded again.
    // It changes only when a streak of failures starts or ends.
    QString writeProblem() const { return m_writeProblem; }
    // Rows held in memory that have not reached the file yet.
    int unwrittenRows() const;

signals:
    void rowsChanged();
    void writeProblemChanged();

private:
    void insertSorted(std::vector<LogRow> fresh);
    void prune();
    void write(const std::vector<LogRow>& fresh);
    void setWriteProblem(const QString& problem);

    QString m_url;
    Clock m_now;
    // Pruned rows stay at the front until they are worth moving the rest for.
    std::vector<LogRow> m_rows;
    std::size_t m_head = 0;
    // Lines that failed to reach the file.
    QByteArray m_unwritten;
    QString m_writeProblem;
};
