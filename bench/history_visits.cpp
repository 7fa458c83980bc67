// nimbo-app as its main() starts it, on the config and data folders of NIMBO_CONFIG_DIR and
// NIMBO_DATA_DIR, used as an owner would: History is opened once the car shows, left for the
// car a second after its month is on screen, and opened again. Meanwhile a 20 ms timer of
// the main thread measures how late it fires: how long the window would not answer.
// After SECONDS (default 20) from the start it prints one line of JSON and ends:
//   stallMs  the timer's longest lateness
//   shownS   from the start to History's month on screen
//   againS   from opening History again to its month worked out again
//   rssMb    resident memory once History's month was first on screen
//   hwmMb    the most resident memory the process held
//
//   history_visits [SECONDS]
//
// With NIMBO_STALLS set, each stall over 30 ms is told on standard error as it happens.
#include "AppSession.h"
#include "AppWindow.h"
#include "ChargingScreen.h"
#include "HistoryPlace.h"

#include "Foundation/Paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A field of /proc/self/status in megabytes.
double statusMb(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// The month is on screen, worked out from the log's rows.
bool monthShown(HistoryPlace* history)
{
    ChargingScreen* charging = history->charging();
    return !history->rows().empty() && charging->shown() && charging->statusText().isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    Paths::prepareRuntimeDir();
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    AppSession::nameApplication();
    AppSession::loadFonts();
    AppSession session;
    QTextStream err(stderr);
    if (const auto exit = session.claim(err))
        return *exit;
    session.open();
    AppWindow& window = session.window();

    qint64 stallMs = 0;
    QElapsedTimer sincePing;
    QTimer ping;
    ping.setTimerType(Qt::PreciseTimer);
    ping.setInterval(20);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 late = sincePing.restart() - 20;
        if (late > 30 && qEnvironmentVariableIsSet("NIMBO_STALLS"))
            std::fprintf(
                stderr, "stall %lld ms at %.3f s\n", static_cast<long long>(late), double(clock.elapsed()) / 1000);
        stallMs = std::max(stallMs, late);
    });

    enum class Step { waitForCar, firstVisit, onCar, secondVisit, idle } step = Step::waitForCar;
    double shownS = 0, againS = 0, rssMb = 0;
    qint64 stepAt = 0;
    QTimer steps;
    steps.setInterval(50);
    QObject::connect(&steps, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        switch (step) {
        case Step::waitForCar:
            if (!window.showingSetup()) {
                if (qEnvironmentVariableIsSet("NIMBO_STALLS"))
                    std::fprintf(stderr, "history at %.3f s\n", double(now) / 1000);
                window.showPlace(AppWindow::Place::history);
                step = Step::firstVisit;
            }
            break;
        case Step::firstVisit:
            if (monthShown(window.history())) {
                shownS = double(now) / 1000;
                rssMb = statusMb("VmRSS");
                step = Step::onCar;
                stepAt = now;
            }
            break;
        case Step::onCar:
            if (now - stepAt >= 1000) {
                window.showPlace(AppWindow::Place::car);
                step = Step::secondVisit;
                stepAt = now;
            }
            break;
        case Step::secondVisit:
            if (now - stepAt >= 1000 && window.place() == AppWindow::Place::car) {
                window.showPlace(AppWindow::Place::history);
                stepAt = now;
            } else if (window.place() == AppWindow::Place::history && monthShown(window.history())) {
                againS = double(now - stepAt) / 1000;
                step = Step::idle;
            }
            break;
        case Step::idle:
            break;
        }
        if (double(now) / 1000 >= seconds) {
            std::printf("{\"stallMs\":%lld,\"shownS\":%.3f,\"againS\":%.3f,\"rssMb\":%.1f,\"hwmMb\":%.1f}\n",
                static_cast<long long>(stallMs), shownS, againS, rssMb, statusMb("VmHWM"));
            std::fflush(stdout);
            std::_Exit(step == Step::idle ? 0 : 3);
        }
    });
    QObject::connect(&window, &AppWindow::firstPainted, [&] {
        sincePing.start();
        ping.start();
        steps.start();
    });
    session.show();
    return QApplication::exec();
}
