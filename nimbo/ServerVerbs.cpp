/*
 * Gives the server verbs their common command line, client, event loop and output. A verb parses
 * first, since the server address and the JSON flag are read from the parser's result, then asks
 * makeService for a client and hands its coroutine to runToEnd. Usage errors and a refused address
 * end in status 2 before a task runs. Plain lines and error messages are escaped before they reach
 * the terminal.
 */
#include "ServerVerbs.h"
#include "Verbs.h"

#include "Foundation/ServerURL.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/TerminalText.h"
#include "Client/LiveService.h"
#include "Foundation/JSONTree.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>

#include <cstdio>

namespace ServerVerbs {

CommandLine::CommandLine(const char* verb, QString usage, QString about)
    : m_verb(QString::fromLatin1(verb))
    , m_usage(std::move(usage))
{
    parser.setApplicationDescription(about);
    // In this mode `-json` is read as `--json`, not as the short options j, s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({ QStringLiteral("server"),
        QStringLiteral("The Nimbo server's address (default: $NIMBO_SERVER, else the \"server\" setting)."),
        QStringLiteral("URL") });
    parser.addOption({ QStringLiteral("json"), QStringLiteral("Print JSON; times are seconds since 1970.") });
    parser.addOption(helpOption());
}

std::optional<int> CommandLine::parse(const QStringList& args)
{
    // QCommandLineParser takes the first entry for the program name, so one is put in front;
    // without it the first real argument would be skipped.
    if (!parser.parse(QStringList { QStringLiteral("nimbo") } + args))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << verbHelp(m_verb, m_usage, parser);
        return 0;
    }
    return std::nullopt;
}

int CommandLine::usageError(const QString& message) const
{
    // The leading :: picks the global function; without it the name would resolve to this member.
    return ::usageError(m_verb, message);
}

Result<QUrl> CommandLine::server() const
{
    QString text = parser.value(QStringLiteral("server"));
    // An empty --server counts as not given and falls through to the environment, then to the
    // stored setting.
    if (text.isEmpty())
        text = qEnvironmentVariable("NIMBO_SERVER");
    if (text.isEmpty()) {
        const auto settings = FileSettingsStore::app();
        if (const auto stored = HostSettings(*settings).server())
            text = stored->toString();
    }
    if (text.isEmpty())
        return fail(QStringLiteral(
            "No server given: pass --server URL, set NIMBO_SERVER or run `nimbo settings set server URL`."));
    const QUrl url(text, QUrl::StrictMode);
    if (auto refused = checkServerURL(url); !refused)
        return Unexpected { refused.error() };
    return url;
}

std::optional<int> CommandLine::makeService(std::shared_ptr<LiveService>* out) const
{
    auto base = server();
    if (!base) {
        printError(m_verb, base.error().message);
        return 2;
    }
    // Parented to the application so it outlives every request of the verb.
    auto* session = new QNetworkAccessManager(QCoreApplication::instance());
    *out = std::make_shared<LiveService>(*base, session);
    return std::nullopt;
}

namespace {
QCoro::Task<void> keep(QCoro::Task<int> task, int* code, bool* done)
{
    *code = co_await task;
    *done = true;
    QCoreApplication::exit(*code);
}
} // namespace

int runToEnd(QCoro::Task<int> task)
{
    // Status 1 stands if something other than the task ends the loop.
    int code = 1;
    bool done = false;
    auto runner = keep(std::move(task), &code, &done);
    // A task that finishes without suspending has already called exit, which has no effect before
    // exec; entering the loop then would wait for an exit that has passed.
    if (!done)
        QCoreApplication::exec();
    return code;
}

void printJson(const JSONTree& tree)
{
    // A tree that cannot be encoded comes out as null, so the line is still valid JSON.
    QTextStream(stdout) << tree.encode().valueOr(QByteArrayLiteral("null")) << '\n';
}

// A line is one line: whatever came from outside in it cannot start another.
void printLine(const QString& line)
{
    QTextStream(stdout) << TerminalText::escaped(line) << '\n';
}

void printError(const QString& verb, const QString& message)
{
    QTextStream(stderr) << "nimbo " << verb << ": " << TerminalText::escaped(message) << '\n';
}

double unixSeconds(double millisSince1970)
{
    return millisSince1970 / 1000;
}

} // namespace ServerVerbs
