#pragma once

// What the history verbs (sessions, savings, trends) share: their common options, the
// readings file and receipts they read, and how they report a bad command line.

#include "Foundation/Date.h"
#include "Records/SuperchargerSession.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Foundation/JSONTree.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class HistoryVerb {
public:
    HistoryVerb(const char* name, const QString& description);

    QCommandLineParser& parser() { return m_parser; }
    void addValue(const QString& name, const QString& valueName, const QString& help);

    // Parses the arguments; on --help or a usage error the verb is done with `exitCode`.
    bool parse(const QStringList& args);
    int exitCode() const { return m_exit; }

    bool json() const { return m_parser.isSet(QStringLiteral("json")); }
    QString locale() const;

    // A required or optional number option; a value that is not a finite number is a
    // usage error (exit 2).
    std::optional<double> number(const QString& name, bool required);

    // Reads the readings file of --log and, for verbs that take them, the receipts of
    // --receipts (none without it). False once a problem has been reported.
    bool readInputs(bool withReceipts);
    std::span<const LogRow> rows() const { return m_log->rows(); }
    QString logPath() const { return m_log->url(); }
    const std::vector<SuperchargerSession>& receipts() const { return m_receipts; }

    bool failed() const { return m_exit != 0; }
    int usage(const QString& message);
    int unreadable(const QString& message);

    // Prints the tree as one line of JSON.
    int printJson(const JSONTree& tree);

private:
    QString m_name;
    QCommandLineParser m_parser;
    int m_exit = 0;
    std::unique_ptr<ReadingsLog> m_log;
    std::vector<SuperchargerSession> m_receipts;
};

// Seconds since 1970, the form the verbs print times in.
inline JSONTree unixTime(Date d)
{
    return JSONTree(d.unixSeconds());
}
