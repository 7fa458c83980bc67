/*
 * Turns the arguments of `run` into a request, then holds the process in the host's event loop
 * until it is told to stop. parse() ends with either an exit status or a Request. run() takes the
 * lock first, builds the settings, network client and host, connects the slots that report, and
 * only then queues the start and enters the loop. The slots borrow locals of run() by reference,
 * so those must outlive the loop. Phases and back-fills go to standard output, a held lock and
 * write trouble to standard error.
 */
#include "RunHost.h"

#include "CarConnection/CarConnection.h"
#include "Client/LiveService.h"
#include "Client/Reachability.h"
#include "Foundation/HostSettings.h"
#include "Foundation/Paths.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/TerminalText.h"
#include "Host/Host.h"
#include "Host/HostLock.h"
#include "Host/ShutdownSignals.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Verbs.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QTextStream>
#include <QTimer>

#include <utility>

namespace RunHost {

namespace {

const char* const runDescription
    = "Runs Nimbo's host until stopped with Ctrl-C or SIGTERM: connects to the car through\n"
      "Nimbo's server, follows its live stream, appends every reading to the readings log and\n"
      "keeps the widget's snapshot current. It never polls the car: fresh reads happen at\n"
      "start and when you ask, because each one costs you money at the car maker.\n"
      "\n"
      "The server is --server, else $NIMBO_SERVER, else the `server` setting. --verbose logs\n"
      "on stderr what the host does behind the scenes (the live stream's connections and\n"
      "dropped frames, retries and their waits, failed writes); QT_LOGGING_RULES chooses\n"
      "finer, e.g. \"nimbo.live=true\".";

// Escaping comes last, so that it covers a failure's message as well as the progress line.
QString phaseText(const ConnectionPhase& phase)
{
    QString text = phase.progressLine();
    if (const auto* failed = phase.as<ConnectionPhase::Failed>())
        text += QStringLiteral(": ") + failed->problem.message;
    return TerminalText::escaped(text);
}

// Lets the plain timer callback in run() begin the awaitable start. The pointer is copied into the
// coroutine's frame, so the host must stay where it is while start() is suspended.
QCoro::Task<void> startHost(Host* host)
{
    co_await host->start();
}

} // namespace

std::variant<int, Request> parse(const QStringList& args)
{
    VerbContext verb(
        QStringLiteral("run"), QStringLiteral("[--server URL] [--verbose]"), QString::fromLatin1(runDescription));
    verb.offerServer();
    verb.option(QStringLiteral("verbose"), QStringLiteral("Log what the host does on stderr."));
    if (auto exit = verb.parse(args))
        return *exit;
    const std::optional<QUrl> server = verb.requiredServer();
    if (!server)
        return verb.exitCode();
    return Request { *server, verb.isSet(QStringLiteral("verbose")) };
}

int run(const Request& request, const Desktop& desktop)
{
    if (request.verbose) {
        // QT_LOGGING_RULES and QT_MESSAGE_PATTERN, when set, still have the last word.
        QLoggingCategory::setFilterRules(QStringLiteral("nimbo.*=true"));
        // %{if-category} drops the category and its colon for messages of the default category.
        qSetMessagePattern(
            QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}"));
    }
    QTextStream out(stdout);
    QTextStream err(stderr);

    // Taken before the settings store and the client exist, so a second process for the same
    // directory ends with 1 before building them. Declared before the host, the lock is released
    // after the host is gone.
    HostLock lock(Paths::configDir());
    if (!lock.tryLock()) {
        err << "nimbo run: A Nimbo host already runs for " << Paths::configDir() << "; this one stops.\n";
        return 1;
    }

    std::shared_ptr<SettingsStore> defaults(FileSettingsStore::app());
    const HostSettings settings(*defaults);
    // LiveService gets a bare pointer to this manager, so it is declared first and destroyed last.
    QNetworkAccessManager network;
    auto service = std::make_shared<LiveService>(request.server, &network);
    Host::Options options;
    options.link = service;
    options.service = service;
    options.defaults = defaults;
    options.shared = std::shared_ptr<SettingsStore>(FileSettingsStore::suite(WidgetSnapshot::suite));
    options.readingsPath = ReadingsLog::defaultURL();
    options.home = settings.home();
    options.followNetwork = followReachability;
    // Without a desktop the owner opens the page by hand.
    options.openURL = [&out, open = desktop.openURL](const QUrl& url) {
        out << "Opening " << TerminalText::escaped(url.toString()) << '\n';
        out.flush();
        if (open)
            open(url);
    };
    Host host(std::move(options));

    // Every new reading republishes the connected phase; say only what changed.
    QString lastPhase;
    QObject::connect(&host.connection(), &CarConnection::phaseChanged, &host, [&] {
        const QString text = phaseText(host.connection().phase());
        // exchange() stores the new text and hands back the old one, so the texts A, A, B print A
        // and B.
        if (text == std::exchange(lastPhase, text))
            return;
        out << text << '\n';
        out.flush();
    });

    // The start's back-fill always reports; those after a reconnection only when they found something.
    bool firstFill = true;
    QObject::connect(&host, &Host::backfilled, &host, [&](int count) {
        // exchange() comes first in the condition and so clears the flag on every call: counts of
        // 0, 0 and 3 print the first and the third.
        if (!std::exchange(firstFill, false) && count == 0)
            return;
        out << "Back-filled " << count << (count == 1 ? " reading" : " readings") << " buffered by the server.\n";
        out.flush();
    });
    QObject::connect(&host, &Host::backfillFailed, &host, [&](const QString& reason) {
        // A failure counts as the first report, so a later back-fill that finds nothing stays
        // silent.
        firstFill = false;
        out << "Back-fill failed: " << TerminalText::escaped(reason)
            << " It is tried again when the live stream reconnects.\n";
        out.flush();
    });
    // The first failure of a streak at once, and its end; the count of rows lost at stop.
    QObject::connect(&host, &Host::writeProblemChanged, &host, [&] {
        if (host.writeProblem().isEmpty())
            err << "nimbo run: The readings file can be written again; no reading was lost.\n";
        else
            err << "nimbo run: " << host.writeProblem() << '\n';
        err.flush();
    });

    ShutdownSignals shutdown;
    // Shared by the signals and the desktop. quit() only makes exec() return, after which run()
    // calls host.stop() again, so Host::stop() has to bear a second call.
    const auto stop = [&] {
        host.stop();
        QCoreApplication::quit();
    };
    QObject::connect(&shutdown, &ShutdownSignals::requested, &host, stop);
    // Calling an empty std::function throws, hence the test. Declared after the host, these parts
    // are destroyed before it.
    const std::shared_ptr<void> desktopParts = desktop.attach ? desktop.attach(host, stop) : nullptr;

    out << "Nimbo is running against " << request.server.toString() << "; stop it with Ctrl-C.\n";
    out.flush();
    // A zero timer fires only once exec() runs, so the host starts inside the loop, with every
    // slot above connected.
    QTimer::singleShot(0, &host, [&] { startHost(&host); });
    QCoreApplication::exec();
    // Covers a loop that ended without `stop`, as when other code calls quit().
    host.stop();
    // Stopped while the file was still being read: the count is of the whole log.
    host.log().waitUntilLoaded();
    const auto held = host.log().rows().size();
    out << "Stopped. The readings log holds " << held << (held == 1 ? " row (" : " rows (") << host.rowsTaken()
        << " taken in this run).\n";
    // Lost rows turn the exit status into 1. Flushing `out` first keeps the totals ahead of this
    // message on a shared terminal.
    if (const int unwritten = host.log().unwrittenRows(); unwritten > 0) {
        out.flush();
        err << "nimbo run: " << unwritten << (unwritten == 1 ? " reading" : " readings")
            << " of this run could not be written to " << host.log().url() << ".\n";
        return 1;
    }
    return 0;
}

} // namespace RunHost
