#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"

namespace {
QCoro::Task<std::optional<int>> wake(ConnectionVerbs::Context context)
{
    co_await context.connection->wakeTapped();
    co_return std::nullopt;
}
} // namespace

int runWake(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "wake", QStringLiteral("[options]"),
        QStringLiteral("Wakes the car (at most two wakes an hour), waits up to 90 seconds for it to come online "
                       "and prints where things stand."),
        {}, false, wake };
    return ConnectionVerbs::run(flow, args);
}
