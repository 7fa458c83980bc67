#pragma once

// The verbs that run one connection flow and print the phase it leaves: status,
// connect, pair, select, wake and refresh, all in ConnectionVerbs.cpp.

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

class CarConnection;
class CarLink;
class ConnectionPhase;
class JSONTree;
enum class CarState;

namespace ConnectionVerbs {

// What a flow gets: a connection that has not started yet, the server behind it and
// the verb's positional arguments.
struct Context {
    CarConnection* connection = nullptr;
    std::shared_ptr<CarLink> link;
    QStringList args;
    QString verb;
};

struct Flow {
    const char* verb;
    QString usage; // after "nimbo <verb>"
    QString about; // for --help
    QStringList positionals; // names of the arguments the flow takes, in order
    bool opensPages = false; // offers --no-browser
    // Gives an exit status when the flow itself cannot run (a VIN not on the account),
    // nothing once a phase has been reached. A named coroutine: its context by value.
    QCoro::Task<std::optional<int>> (*run)(Context context);
};

// Parses the arguments, builds the connection against the server, runs the flow and
// prints the phase. Exit status 0 for a phase the owner need not act on, 1 for error
// and offline, 2 for a usage error.
int run(const Flow& flow, const QStringList& args);

// {"phase", "progressLine", "stepIndex", "isSetUp", "carState", ...}
JSONTree phaseJSON(const ConnectionPhase& phase, CarState carState);

} // namespace ConnectionVerbs
