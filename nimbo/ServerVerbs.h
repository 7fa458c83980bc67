#pragma once

// What the verbs that talk to the server share: their common options, the server's
// address, the event loop they run in, and how they print.

#include "Foundation/Result.h"

#include <QCommandLineParser>
#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <optional>

class JSONTree;
class LiveService;

namespace ServerVerbs {

// One verb's command line: --server, --json and --help come with every one.
class CommandLine {
public:
    // usage: what follows "nimbo <verb>" ("COMMAND [--param KEY=VALUE ...]"); about: one
    // paragraph for --help.
    CommandLine(const char* verb, QString usage, QString about);

    QCommandLineParser parser;

    // Parses the verb's arguments. Nothing when the verb should go on; otherwise the
    // exit status (0 after --help, 2 after a usage error, which is printed).
    std::optional<int> parse(const QStringList& args);
    // Prints a usage error and gives the exit status 2.
    int usageError(const QString& message) const;

    bool json() const { return parser.isSet(QStringLiteral("json")); }
    QString verb() const { return m_verb; }

    // The server's base URL from --server, else NIMBO_SERVER. Refuses a missing or
    // malformed address, and plain http anywhere but this machine.
    Result<QUrl> server() const;
    // A service client for server(), or the exit status after printing why not.
    std::optional<int> makeService(std::shared_ptr<LiveService>* out) const;

private:
    QString m_verb;
    QString m_usage;
};

// Runs the task on the event loop until it ends and gives its value.
int runToEnd(QCoro::Task<int> task);

// One line of compact JSON on standard output.
void printJson(const JSONTree& tree);
// A line on standard output / standard error.
void printLine(const QString& line);
void printError(const QString& verb, const QString& message);

// Seconds since 1970, the unit of every time the verbs print.
double unixSeconds(double millisSince1970);

} // namespace ServerVerbs
