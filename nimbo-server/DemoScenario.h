#pragma once

#include "ServerOptions.h"

#include "Foundation/Coord.h"
#include "Foundation/Date.h"
#include "Foundation/Result.h"

#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <span>

class NimboServer;
class QNetworkAccessManager;
class QUrl;
class SettingsStore;

// The story that `nimbo demo` and the app's tour both tell: a fresh account with two
// simulated cars whose month ends now, and an owner who has set their home and their
// rates. The facts and the steps in their order live here; each teller walks the steps
// and does each in its own way.
namespace DemoScenario {

// The story's steps. Each teller's switch names every one, even if only to pass it by,
// so a new step is a warning (an error in CI) until both know what to do with it.
enum class Step { server, connection, signIn, chooseCar, approveKey, wake, firstRead, command, live, history, widget };

struct StoryStep {
    Step step;
    // What the walk-through says as the step begins; the relay's own words where they differ.
    const char* title;
    const char* relayTitle = nullptr;
};

// The story in its order; a step's number is its place here.
std::span<const StoryStep> story();
// How the walk-through opens `step`, numbered: "7. The first read".
QString heading(Step step, bool relay);

// The days the story covers, up to the real now.
inline constexpr int days = 30;
inline constexpr int vehicles = 2;

// The real now in whole seconds, so that the cars' days start on the same second as the
// real ones: where the story ends.
Date end();
// Where the story starts, `story` days before `end`.
Date start(Date end, int story = days);

// The server of the story: a fresh account, its time from `clock`, starting at `start`.
ServerOptions server(std::uint64_t seed, Date start, Clock clock, QString tokenFile);
// Where the owner lives: where the car they choose (the account's first) sleeps.
std::optional<Coord> home(NimboServer& server);
// The owner's settings: their home, electricity rate, gas price and mileage, so that the
// history prices home charging and shows what it saved. The error is the refused
// setting's sentence.
Result<Done> setUpOwner(SettingsStore& settings, std::optional<Coord> home);
// Qt warns about every WebSocket upgrade a server refuses, and the story's server refuses
// the live stream on purpose until a car is chosen: those warnings would read as faults.
void quietRefusedUpgrades();

} // namespace DemoScenario

// The owner's browser in the story: the in-process server's pages complete the sign-in and
// the key approval as soon as they are loaded; the car maker's pages are not opened.
class DemoBrowser {
public:
    DemoBrowser();
    ~DemoBrowser();

    // True when the page is one of the story's own and is now loading.
    bool open(const QUrl& url);
    // A page is still loading.
    bool loading() const { return !m_page.isNull(); }

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_page;
};
