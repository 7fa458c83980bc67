#pragma once

#include "Foundation/Date.h"
#include "Foundation/Result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// How far the simulated owner has come with setting Nimbo up when the server starts.
enum class AccountStage {
    fresh, // signed out, key not paired, no car chosen
    signedIn, // signed in to the car maker only
    ready, // signed in, key paired, first car chosen
};

struct ServerOptions {
    quint16 port = 0; // 0 picks a free port
    std::uint64_t seed = 1;
    double speed = 1; // simulated seconds per real second
    int vehicles = 1;
    QString tokenFile; // empty: the device token is printed at start
    QStringList faults; // "NAME" or "NAME@/path-prefix", active for the whole run
    AccountStage account = AccountStage::ready;
    // The real time source; tests drive it by hand.
    Clock clock = systemNow;
    // The simulated time at start; the real time at start when absent.
    std::optional<Date> start;
};

namespace ServerCommandLine {
// The --help text of nimbo-server.
QString help();
// Options from the arguments after the program name. "--help" is not handled here.
Result<ServerOptions> parse(const QStringList& args);
} // namespace ServerCommandLine
