// nimbo demo: the whole product against a simulated car inside this process, in its own
// folders, so a newcomer sees every step without a server to start or a token to copy.
#include "DemoFolder.h"
#include "DemoTour.h"
#include "Verbs.h"

#include "Host/ShutdownSignals.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

const char* const demoDescription
    = "Walks through Nimbo against the reference server's simulated car, started inside this\n"
      "process on 127.0.0.1: sign-in, key approval, vehicle choice, a wake, the first read,\n"
      "a command with its undo, live updates, history, the widget snapshot and the widget\n"
      "drawn to PNG. The simulated days end at the real now. Everything it writes goes to its\n"
      "own folder, never to your settings, token or readings.";

// Real seconds the walk gets before the watchdog below ends the process with status 1. With
// --keep-running the limit still covers the walk itself, but no longer the wait for stop().
constexpr int timeLimitSeconds = 115;

// Hands the tour's status to the process: exit() makes exec() in runDemo return what run() gave.
// The tour is not owned here; it lives on runDemo's stack while the event loop runs.
QCoro::Task<void> walk(DemoTour* tour)
{
    QCoreApplication::exit(co_await tour->run());
}

} // namespace

int runDemo(const QStringList& args)
{
    VerbContext verb(QStringLiteral("demo"),
        QStringLiteral("[--fast] [--relay] [--keep-running] [--out DIR] [--seed N]"),
        QString::fromLatin1(demoDescription));
    verb.option(QStringLiteral("fast"), QStringLiteral("Go through the steps without pausing between them."));
    verb.option(QStringLiteral("relay"),
        QStringLiteral("Walk the same way through the relay that serves a real car (nimbo-server --fleet), "
                       "talking to a simulated car maker's Fleet API and sign-in in this process."));
    verb.option(QStringLiteral("keep-running"),
        QStringLiteral("Leave the server and the host running afterwards (stop with Ctrl-C), so that "
                       "nimbo-widget can be watched live."));
    verb.option(QStringLiteral("out"),
        QStringLiteral("Folder for the demo's settings, readings, snapshot and pictures (created when missing; "
                       "default: a new temporary folder)."),
        QStringLiteral("DIR"));
    verb.option(QStringLiteral("seed"),
        QStringLiteral("The simulated cars' story: the same number gives the same cars, history and widget "
                       "pictures (default: 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    if (auto exit = verb.parse(args))
        return *exit;

    bool seedOk = false;
    // Empty text, a negative number or one above 18446744073709551615 leaves seedOk false, so it
    // ends as a usage error and not as a walk with seed 0.
    const qulonglong seed = verb.value(QStringLiteral("seed")).toULongLong(&seedOk);
    if (!seedOk)
        return verb.usageError(QStringLiteral("--seed takes a whole number from 0 up, not \"%1\".")
                                   .arg(verb.value(QStringLiteral("seed"))));

    Result<DemoFolder> folder = DemoFolder::prepare(verb.value(QStringLiteral("out")));
    if (!folder)
        return verb.fail(folder.error().message);
    folder->useForThisProcess();

    QTextStream out(stdout);
    out << "Nimbo demo. Everything goes to " << folder->root() << '\n';
    DemoOptions options;
    options.fast = verb.isSet(QStringLiteral("fast"));
    options.keepRunning = verb.isSet(QStringLiteral("keep-running"));
    options.relay = verb.isSet(QStringLiteral("relay"));
    options.seed = seed;
    // Declared before the signal handler and the watchdog, so it is destroyed after them: both
    // hold it by reference.
    DemoTour tour(*folder, options, out);
    ShutdownSignals shutdown;
    // While the tour waits, a signal is the normal way to end it: stop() lets run() return its own
    // status. Earlier than that the walk is cut off, whichever signal came.
    QObject::connect(&shutdown, &ShutdownSignals::requested, [&](int) {
        if (tour.waitingToStop()) {
            tour.stop();
            return;
        }
        out << "\nInterrupted.\n";
        // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus signal number 2.
        QCoreApplication::exit(130);
    });
    // A walk that hangs must not hang CI with it.
    QTimer watchdog;
    // One shot is enough: if the tour is already waiting when it fires, the walk is over and the
    // time limit no longer applies.
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (tour.waitingToStop())
            return;
        out << "\nThe demo did not finish within " << timeLimitSeconds << " seconds.\n";
        QCoreApplication::exit(1);
    });
    watchdog.start(timeLimitSeconds * 1000);
    // Started from the event loop, because exit() has no effect before exec() runs: a walk that
    // failed at once would otherwise leave exec() waiting.
    QTimer::singleShot(0, [&] { walk(&tour); });
    const int code = QCoreApplication::exec();
    out << "\nOutput folder: " << folder->root() << '\n';
    return code;
}
