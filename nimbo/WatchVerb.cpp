#include "CarStore/CarStore.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/Sleep.h"
#include "Records/LiveMessage.h"
#include "Client/LiveService.h"

#include "ServerVerbs.h"
#include "Foundation/JSONCodec.h"
#include <QNetworkAccessManager>

#include <cmath>

namespace {
template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
template<class... F> Overloaded(F...) -> Overloaded<F...>;

// The message as the server sends it: {"type": ..., <payload key>: record}.
JSONTree messageJSON(const LiveMessage& message)
{
    return std::visit(Overloaded {
                          [](const Snapshot& s) {
                              return JSONTree::object({ { "type", "state" }, { "snapshot", Json::encodeValue(s) } });
                          },
                          [](const CommandRecord& r) {
                              return JSONTree::object({ { "type", "command" }, { "record", Json::encodeValue(r) } });
                          },
                          [](const GuardianAlert& a) {
                              return JSONTree::object({ { "type", "alert" }, { "alert", Json::encodeValue(a) } });
                          },
                          [](const Plan& p) {
                              return JSONTree::object({ { "type", "plan" }, { "plan", Json::encodeValue(p) } });
                          },
                          [](const VehicleRead& v) {
                              return JSONTree::object({ { "type", "vehicle" }, { "read", Json::encodeValue(v) } });
                          },
                      },
        message.payload);
}

QCoro::Task<int> watch(std::shared_ptr<LiveService> service, std::optional<double> seconds)
{
    CarStore store(service);
    int received = 0;
    store.onMessage = [&received](const LiveMessage& message) {
        ServerVerbs::printJson(messageJSON(message));
        ++received;
    };
    // The stream itself never reports trouble; the store's refresh does.
    QObject::connect(&store, &CarStore::lastErrorChanged, &store, [&store] {
        if (store.lastError())
            ServerVerbs::printError(QStringLiteral("watch"), *store.lastError());
    });
    store.start();
    if (seconds) {
        co_await sleepFor(*seconds, {});
    } else {
        AsyncEvent never; // until the process is stopped
        co_await never;
    }
    store.stop();
    co_return received == 0 && store.lastError() ? 1 : 0;
}
} // namespace

int runWatch(const QStringList& args)
{
    ServerVerbs::CommandLine line("watch", QStringLiteral("[--seconds N] [options]"),
        QStringLiteral("Prints every message of the server's live stream as one JSON line "
                       "{\"type\", ...}, in the server's own form, until stopped or N "
                       "seconds have passed."));
    line.parser.addOption({ QStringLiteral("seconds"),
        QStringLiteral("Stop after N seconds (default: run until stopped)."), QStringLiteral("N") });
    if (auto exit = line.parse(args))
        return *exit;
    if (!line.parser.positionalArguments().isEmpty())
        return line.usageError(QStringLiteral("Unexpected argument \"%1\".").arg(line.parser.positionalArguments()[0]));
    std::optional<double> seconds;
    if (line.parser.isSet(QStringLiteral("seconds"))) {
        bool ok = false;
        const double n = line.parser.value(QStringLiteral("seconds")).toDouble(&ok);
        if (!ok || !std::isfinite(n) || n <= 0)
            return line.usageError(QStringLiteral("--seconds needs a positive number of seconds."));
        seconds = n;
    }
    std::shared_ptr<LiveService> service;
    if (auto exit = line.makeService(&service))
        return *exit;
    return ServerVerbs::runToEnd(watch(service, seconds));
}
