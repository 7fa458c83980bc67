#pragma once

#include "Foundation/Date.h"
#include "ReadingsLog/LogRow.h"
#include "ReadingsLog/LogRows.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

// The car's local history: rows held in memory, sorted by time, and appended to a
// JSON-lines file that is only ever appended to. Main thread only; the file is read on a
// thread of its own, and its rows join the ones appended meanwhile when it is done.
class ReadingsLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(LogRows rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loaded)
    Q_PROPERTY(QString writeProblem READ writeProblem NOTIFY writeProblemChanged)

public:
    // Rows older than this are dropped from memory at each append (the file keeps them).
    static constexpr double keepSeconds = 400 * 86400.0;

    // Starts loading the file at `url` (an empty path: memory only) and returns at once;
    // rows dated out of all reason (before 2008, or more than a day ahead of `now`) are
    // skipped. `now` dates the pruning too.
    explicit ReadingsLog(QString url = {}, Clock now = systemNow, QObject* parent = nullptr);
    ~ReadingsLog() override;

    // "readings.jsonl" in the data folder, which is created when missing.
    static QString defaultURL();

    QString url() const { return m_url; }
    // The file is being read: rows() holds only what was appended since the start.
    bool isLoading() const { return m_loader.joinable(); }
    // Blocks until the file is read and its rows are held; for programs that need the
    // rows before they do anything else.
    Q_INVOKABLE void waitUntilLoaded();
    // Every row held, oldest first. A copy shares the rows and stays as it is.
    const LogRows& rows() const { return m_rows; }
    std::optional<Date> lastAt() const;

    // Adds the rows whose time is plausible and not held yet, prunes memory to the last
    // 400 days and appends the added rows to the file; returns how many it added. Rows
    // that could not be written stay in memory and are written at the next append, before
    // the new ones. While the file is being read, rows are written at once and checked
    // against the file's rows when those arrive: a row whose time the file holds already
    // is then dropped from memory (its line stays in the file).
    int append(std::span<const LogRow> incoming);
    // Writes the rows that wait for the file now, without a new one.
    void flush();

    // Why the last write failed, a sentence; empty once a write has succeeded again.
    // It changes only when a streak of failures starts or ends.
    QString writeProblem() const { return m_writeProblem; }
    // Rows held in memory that have not reached the file yet.
    int unwrittenRows() const;

signals:
    // The file's rows are held (rowsChanged follows).
    void loaded();
    void rowsChanged();
    void writeProblemChanged();

private:
    static std::vector<std::shared_ptr<LogRows::Block>> readBlocks(int fd, qint64 size, Date today);
    // The rows not held yet among `incoming`, sorted.
    std::vector<LogRow> unheld(std::span<const LogRow> incoming) const;
    void insertSorted(const std::vector<LogRow>& fresh);
    void appendAtEnd(std::span<const LogRow> rows);
    void mergeLate(std::span<const LogRow> late);
    void prune();
    void write(const std::vector<LogRow>& fresh);
    void setWriteProblem(const QString& problem);

    QString m_url;
    Clock m_now;
    LogRows m_rows;
    // The last block, which appends fill in place until it is full; null when the next
    // append starts a block.
    std::shared_ptr<LogRows::Block> m_tail;
    // Reads the file; its blocks wait in m_loaded until the main thread takes them.
    std::thread m_loader;
    std::vector<std::shared_ptr<LogRows::Block>> m_loaded;
    // Lines that failed to reach the file.
    QByteArray m_unwritten;
    QString m_writeProblem;
};
