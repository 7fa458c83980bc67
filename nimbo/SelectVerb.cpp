/*
 * Looks up the given VIN among the account's cars and makes the match the connection's chosen car,
 * as the one step this verb adds to the shared ConnectionVerbs flow.
 */
#include "CarConnection/CarConnection.h"
#include "ConnectionVerbs.h"
#include "ServerVerbs.h"

#include <algorithm>

namespace {
QCoro::Task<std::optional<int>> choose(ConnectionVerbs::Context context)
{
    const QString vin = context.args.value(0);
    auto cars = co_await context.link->vehicles();
    if (!cars) {
        ServerVerbs::printError(context.verb, cars.error().message());
        co_return 1;
    }
    // The comparison is exact, case included, so a VIN typed in another case than the account's is
    // not found.
    const auto found = std::find_if(cars->begin(), cars->end(), [&](const VehicleChoice& c) { return c.vin == vin; });
    if (found == cars->end()) {
        ServerVerbs::printError(context.verb, QStringLiteral("No car with VIN %1 on this Tesla account.").arg(vin));
        co_return 1;
    }
    co_await context.connection->select(*found);
    // An empty optional means this step sets no exit status of its own; both failures above return
    // 1.
    co_return std::nullopt;
}
} // namespace

int runSelect(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "select", QStringLiteral("VIN [options]"),
        QStringLiteral("Chooses the car with this VIN from the Tesla account, checks its key and reads it, then "
                       "prints where things stand."),
        { QStringLiteral("VIN") }, false, choose };
    return ConnectionVerbs::run(flow, args);
}
