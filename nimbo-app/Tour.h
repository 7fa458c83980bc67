#pragma once

#include "AppHost.h"

#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"

#include <QCoroTask>
#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>

class AppHost;
class DemoBrowser;
struct CommandRecord;
class AppWindow;
class NimboServer;
namespace DemoScenario {
enum class Step;
}

// A simulated clock whose pace can change while it runs: the reference server takes it
// as its real time, so the simulation can hurry through setting up a month ago, leap to
// the real now and then go at real time while an undo window is open.
class PacedClock {
public:
    PacedClock(Date start, double speed)
        : m_simulatedStart(start)
        , m_speed(speed)
    {
    }
    Date now() const { return m_simulatedStart + (systemNow() - m_realStart) * m_speed; }
    void setSpeed(double speed) { jumpTo(now(), speed); }
    // Goes on from `at`, at `speed`.
    void jumpTo(Date at, double speed)
    {
        m_simulatedStart = at;
        m_realStart = systemNow();
        m_speed = speed;
    }
    double speed() const { return m_speed; }

private:
    Date m_realStart = systemNow();
    Date m_simulatedStart;
    double m_speed;
};

// The host's clock and its waits on the server's simulated time, which `clock` paces.
void paceOnServer(AppHost::Options& options, NimboServer& server, std::shared_ptr<PacedClock> clock);

// Files a command as the server's own proposal, waiting for the owner's confirmation,
// through the reference server's test hook.
Result<CommandRecord> proposeOnServer(NimboServer& server, const QString& command, const QString& reason);

// `--scale`'s value for the tour: pixels per point, from 0.5 to 4; anything else is an error
// that says so.
inline Result<double> tourScale(const QString& text)
{
    bool ok = false;
    const double scale = text.toDouble(&ok);
    if (ok && scale >= 0.5 && scale <= 4)
        return scale;
    return fail(QStringLiteral("--scale takes a number from 0.5 to 4, not \"%1\".").arg(text));
}

// `nimbo-app --tour`: the app against the reference server's simulated car inside this
// process, in its own folders, driven through its screens as an owner would click them.
// Each screen is saved as a PNG, and accessibility.json lists the role and name of every
// control of every screen.
class AppTour {
public:
    AppTour(QString outDir, double scale, QTextStream& out);
    ~AppTour();

    // Exit status: 0 when every screen was reached and saved.
    QCoro::Task<int> run();

private:
    // Does `step` of the story by clicking the window and saving its pictures; false when
    // a screen was not reached or not saved.
    QCoro::Task<bool> take(DemoScenario::Step step);
    // The tour's own folders, the server and the app on them.
    bool setUp();
    QCoro::Task<bool> wake();
    QCoro::Task<bool> firstRead();
    QCoro::Task<bool> command();
    QCoro::Task<bool> history();

    // Waits for the setting-up screen `screen` and saves it as `picture`.
    QCoro::Task<bool> reachSetup(const QString& what, const char* screen, const QString& picture);
    QCoro::Task<bool> reach(const QString& what, std::function<bool()> done, double seconds = 60);
    bool shoot(const QString& name);
    void line(const QString& text);

    QString m_outDir;
    double m_scale;
    QTextStream& m_out;
    std::shared_ptr<PacedClock> m_clock;
    // The real now, where the story ends.
    Date m_end;
    std::unique_ptr<NimboServer> m_server;
    std::unique_ptr<DemoBrowser> m_browser;
    std::unique_ptr<AppHost> m_app;
    std::unique_ptr<AppWindow> m_window;
    JSONTree::Object m_screens;
};
