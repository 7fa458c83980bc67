#include "Verbs.h"

#include <QCommandLineParser>
#include <QTextStream>

int runDecode(const QStringList& args);
int runDemo(const QStringList& args);
int runHistory(const QStringList& args);
int runRun(const QStringList& args);
int runSettings(const QStringList& args);
int runStatus(const QStringList& args);
int runConnect(const QStringList& args);
int runPair(const QStringList& args);
int runSelect(const QStringList& args);
int runWake(const QStringList& args);
int runRefresh(const QStringList& args);
int runWatch(const QStringList& args);
int runSend(const QStringList& args);
int runConfirm(const QStringList& args);
int runDecline(const QStringList& args);
int runUndo(const QStringList& args);
int runStatement(const QStringList& args);
int runSessions(const QStringList& args);
int runSavings(const QStringList& args);
int runTrends(const QStringList& args);

const std::vector<Verb>& verbs()
{
    static const std::vector<Verb> table {
        { "decode", "Decode one vehicle-data document and show every statistic or why it is missing", runDecode },
        { "demo", "Walk through Nimbo against a simulated car started inside this program", runDemo, true },
        { "run", "Run the host: follow the car, keep the readings log and the widget current", runRun, true },
        { "history", "This month's sessions with prices, savings, trends, software and statement", runHistory },
        { "settings", "View and change the host's settings (server, home, rates, palette)", runSettings },
        { "status", "Check the sign-in, the car and its key, read the car and show where things stand", runStatus },
        { "connect", "Sign in to Tesla through the Nimbo server", runConnect },
        { "pair", "Add Nimbo's key to the car and wait for the car to approve it", runPair },
        { "select", "Choose which car of the Tesla account Nimbo follows", runSelect },
        { "wake", "Wake the car and wait for it to come online", runWake },
        { "refresh", "Read the car again without waking it", runRefresh },
        { "watch", "Print the server's live messages as JSON lines", runWatch },
        { "send", "Send a car command under Nimbo's safety policy", runSend },
        { "confirm", "Confirm a command Nimbo proposed", runConfirm },
        { "decline", "Decline a command Nimbo proposed", runDecline },
        { "undo", "Take back a scheduled command within its undo window", runUndo },
        { "statement", "Total a month's drives and charges and compare the cost with a gasoline car", runStatement },
        { "sessions", "List the charging sessions in a readings file, each with its price", runSessions },
        { "savings", "Work out what driving electric saved against a gas car", runSavings },
        { "trends", "Show daily tyre pressures and full-charge range, and the software history", runTrends },
    };
    return table;
}

QCommandLineOption helpOption()
{
    return { { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help.") };
}

QString verbHelp(QStringView verb, const QString& usage, const QCommandLineParser& parser)
{
    // Qt's first line names the program by its path; ours names the verb as it is typed.
    QString help = parser.helpText();
    help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo %1 %2").arg(verb, usage));
    return help;
}

int usageError(QStringView verb, const QString& message)
{
    QTextStream(stderr) << "nimbo " << verb << ": " << message << " Run `nimbo " << verb
                        << " --help` for the options.\n";
    return 2;
}
