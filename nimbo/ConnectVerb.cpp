#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"

namespace {
QCoro::Task<std::optional<int>> signIn(ConnectionVerbs::Context context)
{
    co_await context.connection->connectTapped();
    co_return std::nullopt;
}
} // namespace

int runConnect(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "connect", QStringLiteral("[--no-browser] [options]"),
        QStringLiteral("Opens the Tesla sign-in page, waits up to ten minutes for the sign-in to finish, then "
                       "checks the car and prints where things stand."),
        {}, true, signIn };
    return ConnectionVerbs::run(flow, args);
}
