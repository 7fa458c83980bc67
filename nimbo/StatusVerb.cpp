/*
 * Runs the shared connection flow with start as its one step; check takes no arguments from the
 * command line and returns no exit status of its own.
 */
#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"

namespace {
QCoro::Task<std::optional<int>> check(ConnectionVerbs::Context context)
{
    co_await context.connection->start();
    co_return std::nullopt;
}
} // namespace

int runStatus(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "status", QStringLiteral("[options]"),
        QStringLiteral("Checks the sign-in, the chosen car and its key, reads the car and prints where things stand."),
        {}, false, check };
    return ConnectionVerbs::run(flow, args);
}
