#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"

namespace {
QCoro::Task<std::optional<int>> readAgain(ConnectionVerbs::Context context)
{
    // A read only settles a phase that is set up, so find out where things stand first.
    co_await context.connection->start();
    if (context.connection->phase().isSetUp())
        co_await context.connection->refresh();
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
