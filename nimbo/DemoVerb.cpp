// nimbo demo: the whole product against a simulated car inside this process, in its own
// folders, so a newcomer sees every step without a server to start or a token to copy.
#include "DemoFolder.h"
#include "DemoTour.h"
#include "Verbs.h"

#include "Host/ShutdownSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

const char* const description
    = "Walks through Nimbo against the reference server's simulated car, started inside this\n"
      "process on 127.0.0.1: sign-in, key approval, vehicle choice, a wake, the first read,\n"
      "a command with its undo, live updates, history, the widget snapshot and the widget\n"
      "drawn to PNG. The simulated days end at the real now. Everything it writes goes to its\n"
      "own folder, never to your settings, token or readings.";

constexpr int timeLimitSeconds = 115;

QCoro::Task<void> walk(DemoTour* tour)
{
    QCoreApplication::exit(co_await tour->run());
}

} // namespace

int runDemo(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addOption(helpOption());
    parser.addOption({ QStringLiteral("fast"), QStringLiteral("Go through the steps without pausing between them.") });
    parser.addOption({ QStringLiteral("keep-running"),
        QStringLiteral("Leave the server and the host running afterwards (stop with Ctrl-C), so that "
                       "nimbo-widget can be watched live.") });
    parser.addOption({ QStringLiteral("out"),
        QStringLiteral("Folder for the demo's settings, readings, snapshot and pictures (created when missing; "
                       "default: a new temporary folder)."),
        QStringLiteral("DIR") });
    parser.addOption({ QStringLiteral("seed"),
        QStringLiteral("The simulated cars' story: the same number gives the same cars, history and widget "
                       "pictures (default: 1)."),
        QStringLiteral("N"), QStringLiteral("1") });
    if (!parser.parse(QStringList { QStringLiteral("nimbo demo") } + args))
        return usageError(u"demo", parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << verbHelp(
            u"demo", QStringLiteral("[--fast] [--keep-running] [--out DIR] [--seed N]"), parser);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            u"demo", QStringLiteral("unexpected argument \"%1\".").arg(parser.positionalArguments().first()));

    bool seedOk = false;
    const qulonglong seed = parser.value(QStringLiteral("seed")).toULongLong(&seedOk);
    if (!seedOk)
        return usageError(u"demo",
            QStringLiteral("--seed takes a whole number from 0 up, not \"%1\".")
                .arg(parser.value(QStringLiteral("seed"))));

    Result<DemoFolder> folder = DemoFolder::prepare(parser.value(QStringLiteral("out")));
    if (!folder) {
        QTextStream(stderr) << "nimbo demo: " << folder.error().message << '\n';
        return 1;
    }
    folder->useForThisProcess();

    QTextStream out(stdout);
    out << "Nimbo demo. Everything goes to " << folder->root() << '\n';
    DemoOptions options;
    options.fast = parser.isSet(QStringLiteral("fast"));
    options.keepRunning = parser.isSet(QStringLiteral("keep-running"));
    options.seed = seed;
    DemoTour tour(*folder, options, out);
    ShutdownSignals shutdown;
    QObject::connect(&shutdown, &ShutdownSignals::requested, [&](int) {
        if (tour.waitingToStop()) {
            tour.stop();
            return;
        }
        out << "\nInterrupted.\n";
        QCoreApplication::exit(130);
    });
    // A walk that hangs must not hang CI with it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (tour.waitingToStop())
            return;
        out << "\nThe demo did not finish within " << timeLimitSeconds << " seconds.\n";
        QCoreApplication::exit(1);
    });
    watchdog.start(timeLimitSeconds * 1000);
    QTimer::singleShot(0, [&] { walk(&tour); });
    const int code = QCoreApplication::exec();
    out << "\nOutput folder: " << folder->root() << '\n';
    return code;
}
