#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"

namespace {
QCoro::Task<std::optional<int>> readAgain(ConnectionVerbs::Context context)
{
    // The status check ends with a fresh read when the car is set up: that read is the
    // refresh. A second one would cost the owner twice.
    co_await context.connection->start();
    co_return std::nullopt;
}
} // namespace

int runRefresh(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "refresh", QStringLiteral("[options]"),
        QStringLiteral("Asks the car for a fresh read (without waking it) and prints where things stand."), {}, false,
        readAgain };
    return ConnectionVerbs::run(flow, args);
}
