/*
 * Runs the pair verb by giving ConnectionVerbs::run a flow whose step, approveKey, waits for the
 * connection's key approval.
 */
#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"

namespace {
QCoro::Task<std::optional<int>> approveKey(ConnectionVerbs::Context context)
{
    // Suspends until the approval attempt has ended; the step then returns no number of its own.
    co_await context.connection->approveKeyTapped();
    co_return std::nullopt;
}
} // namespace

int runPair(const QStringList& args)
{
    // Static, so the flow is built once and outlives the call to run.
    static const ConnectionVerbs::Flow flow { "pair", QStringLiteral("[--no-browser] [options]"),
        QStringLiteral("Opens the page that adds Nimbo's key to the car, waits up to five minutes for the car to "
                       "approve it, then checks the car and prints where things stand."),
        {}, true, approveKey };
    return ConnectionVerbs::run(flow, args);
}
