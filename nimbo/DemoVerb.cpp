// nimbo demo: the whole product against a simulated car inside this process, in its own
// folders, so a newcomer sees every step without a server to start or a token to copy.
#include "DemoFolder.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const description
    = "Walks through Nimbo against the reference server's simulated car, started inside this\n"
      "process on 127.0.0.1: sign-in, key approval, vehicle choice, a wake, the first read,\n"
      "live updates, a command with its undo, history, the widget snapshot and the widget\n"
      "drawn to PNG. Everything it writes goes to its own folder, never to your settings,\n"
      "token or readings.";

int usageError(const QString& message)
{
    QTextStream(stderr) << "nimbo demo: " << message << "\nRun `nimbo demo --help` for the options.\n";
    return 2;
}

} // namespace

int runDemo(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("fast"), QStringLiteral("Run the simulated clock faster.") });
    parser.addOption({ QStringLiteral("keep-running"),
        QStringLiteral("Leave the server and the host running afterwards (stop with Ctrl-C), so that "
                       "nimbo-widget can be watched live.") });
    parser.addOption({ QStringLiteral("out"),
        QStringLiteral("Folder for the demo's settings, readings, snapshot and pictures (created when missing; "
                       "default: a new temporary folder)."),
        QStringLiteral("DIR") });
    if (!parser.parse(QStringList { QStringLiteral("nimbo demo") } + args))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo demo [--fast] [--keep-running] [--out DIR]"));
        QTextStream(stdout) << help;
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\".").arg(parser.positionalArguments().first()));

    Result<DemoFolder> folder = DemoFolder::prepare(parser.value(QStringLiteral("out")));
    if (!folder) {
        QTextStream(stderr) << "nimbo demo: " << folder.error().message << '\n';
        return 1;
    }
    folder->useForThisProcess();

    QTextStream out(stdout);
    out << "Nimbo demo. Everything goes to " << folder->root() << '\n';
    // The walk needs the reference server, the service client and the connection
    // controller, which are not part of this build yet.
    out << "\nSkipped the walk through the product: this build has no reference server to run it against.\n";
    out << "\nOutput folder: " << folder->root() << '\n';
    return 0;
}
