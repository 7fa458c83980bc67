// What a day of a car costs at the car maker: the relay's own cadence against a naive
// poller that reads the car's data every minute, on the same simulated day of the same car,
// in the same run. Three days: a car that stays parked, a car that drives out and back a
// few times, and a car that charges at home. For each: the calls by kind, their price at
// the car maker's published prices (the relay's defaults), and the hours the car slept.
// Time is virtual; a day takes a few seconds of loopback HTTP.
#include "FleetApi.h"
#include "FleetSimulator.h"
#include "RelayAccount.h"
#include "RelaySettings.h"
#include "RelayStore.h"
#include "SecretBox.h"

#include "Foundation/JSONCodec.h"
#include "Records/ServiceBodies.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr double daySeconds = 24 * 3600;
const Date dayStart = Date::fromUnixSeconds(1797000000); // a Wednesday, 05:20 in California
constexpr double naiveEverySeconds = 60;

enum class Story { parked, driving, charging };

const char* storyName(Story story)
{
    switch (story) {
    case Story::parked:
        return "parked";
    case Story::driving:
        return "driving";
    case Story::charging:
        return "charging";
    }
    return "?";
}

struct Day {
    FleetSimulator::Counts calls;
    double usd = 0;
    double asleepHours = 0;
    int drives = 0;
    bool ok = false;
    std::string failure;
};

// Every figure of the run, printed as one table at the end.
std::map<std::string, Day>& days()
{
    static std::map<std::string, Day> all;
    return all;
}

Day failed(std::string why)
{
    Day day;
    day.failure = std::move(why);
    return day;
}

RelaySettings settingsFor(const FleetSimulator& sim, const QTemporaryDir& dir);
Result<std::unique_ptr<RelayStore>> openStore(const RelaySettings& settings);

// One simulated car maker with one car, the owner's day written into the car, and the
// files of a relay on it.
struct Upstream {
    Date now = dayStart;
    FleetSimulator sim;
    // Hours asleep, from the car's own notes of falling asleep and waking.
    double asleepSince = -1; // seconds into the day
    double asleepSeconds = 0;
    int drives = 0;
    QTemporaryDir dir;
    RelaySettings settings;
    std::unique_ptr<RelayStore> store;

    explicit Upstream(Story story)
        : sim([this] {
            FleetSimOptions options;
            options.seed = 7;
            options.clock = [this] { return now; };
            options.start = dayStart;
            return options;
        }())
    {
        // Every day starts as the owner steps out of the car at home: it is awake.
        SimulatedCar& car = sim.car(0);
        car.forceReach(CarState::online);
        switch (story) {
        case Story::parked:
            car.setNextDeparture(dayStart + 2 * daySeconds);
            break;
        case Story::driving:
            break; // the car's own life: out and back a few times, home charging when low
        case Story::charging:
            car.setNextDeparture(dayStart + 2 * daySeconds);
            car.plugInAtHome(20, 90);
            break;
        }
    }

    // Starts the car maker and opens the relay's files; the error says what failed.
    Result<Done> start()
    {
        if (!sim.start())
            return fail(QStringLiteral("the simulated car maker did not start"));
        settings = settingsFor(sim, dir);
        auto opened = openStore(settings);
        if (!opened)
            return Unexpected { opened.error() };
        store = std::move(*opened);
        return Done {};
    }

    void advanceTo(Date to)
    {
        now = to;
        sim.advanceTo(to);
        for (const CarNote& note : sim.car(0).takeNotes()) {
            const double at = note.at - dayStart;
            if (note.kind == u"asleep" && asleepSince < 0)
                asleepSince = at;
            if (note.kind == u"woke" && asleepSince >= 0) {
                asleepSeconds += at - asleepSince;
                asleepSince = -1;
            }
            if (note.kind == u"drive")
                ++drives;
        }
    }

    Day finish(const RelaySettings::Prices& prices)
    {
        Day day;
        if (asleepSince >= 0)
            asleepSeconds += daySeconds - asleepSince;
        day.calls = sim.counts();
        day.usd = day.calls.data * prices.dataUsd + day.calls.wakes * prices.wakeUsd
            + day.calls.commands * prices.commandUsd;
        day.asleepHours = asleepSeconds / 3600;
        day.drives = drives;
        day.ok = true;
        return day;
    }
};

// Runs a task to its end on this thread's event loop.
template<class T> T run(QCoro::Task<T> task)
{
    std::optional<T> out;
    auto keep = [](QCoro::Task<T> t, std::optional<T>& into) -> QCoro::Task<void> { into.emplace(co_await std::move(t)); };
    QCoro::waitFor(keep(std::move(task), out));
    return std::move(*out);
}

RelaySettings settingsFor(const FleetSimulator& sim, const QTemporaryDir& dir)
{
    const QString json = QStringLiteral("{\"publicURL\": \"http://127.0.0.1:9\", \"apiURL\": \"%1\", "
                                        "\"authURL\": \"%2\", \"clientID\": \"nimbo-test-client\", "
                                        "\"domain\": \"nimbo.example.org\", \"database\": \"relay.sqlite\", "
                                        "\"keyFile\": \"relay.key\"}")
                             .arg(sim.apiUrl().toString(), sim.authUrl().toString());
    return RelaySettings::parse(json.toUtf8(), dir.path()).valueOr(RelaySettings {});
}

Result<std::unique_ptr<RelayStore>> openStore(const RelaySettings& settings)
{
    auto box = SecretBox::open(settings.keyFile);
    if (!box)
        return Unexpected { box.error() };
    auto store = RelayStore::open(settings.database, *box);
    if (!store)
        return Unexpected { store.error() };
    if (auto put = (*store)->putSecrets({ { QStringLiteral("client_secret"), "nimbo-test-secret" } }); !put)
        return Unexpected { put.error() };
    return store;
}

// The relay as `nimbo-server --fleet` runs it: signed in, the car chosen, then left alone
// for the day, reading the car whenever its cadence says so.
Day relayDay(Story story)
{
    Upstream up(story);
    if (auto started = up.start(); !started)
        return failed(started.error().message.toStdString());
    RelayAccount relay(up.settings, std::move(up.store), [&up] { return up.now; });

    ApiRequest start { QStringLiteral("POST"), QStringLiteral("/oauth/start"), {}, *Json::encode(StartBody {}) };
    const ApiReply started = run(relay.answer(Endpoint::oauthStart, start, {}, QStringLiteral("bench")));
    auto url = Json::decode<URLBody>(started.body);
    if (!url)
        return failed("no sign-in address: " + started.body.toStdString());
    auto callback = up.sim.approveSignIn(QUrl(url->url));
    if (!callback)
        return failed(callback.error().message.toStdString());
    const ApiRequest back { QStringLiteral("GET"), QStringLiteral("/oauth/callback"), QUrlQuery(*callback), {} };
    const auto page = run(relay.page(back));
    if (!page || page->status != 200)
        return failed("the sign-in did not finish");
    const QByteArray chosen = *Json::encode(SelectBody { up.sim.car(0).vin() });
    const ApiRequest select { QStringLiteral("POST"), QStringLiteral("/vehicle/select"), {}, chosen };
    if (run(relay.answer(Endpoint::select, select, {}, QStringLiteral("bench"))).status != 200)
        return failed("choosing the car failed");

    const Date end = dayStart + daySeconds;
    while (up.now < end) {
        up.advanceTo(std::min(end, std::max(up.now + 1.0, relay.nextPoll())));
        QCoro::waitFor(relay.pollOnce());
    }
    return up.finish(up.settings.prices);
}

// What a first attempt at a car companion does: read everything every minute, all day.
Day naiveDay(Story story)
{
    Upstream up(story);
    if (auto started = up.start(); !started)
        return failed(started.error().message.toStdString());
    FleetApi api(up.settings, *up.store, [&up] { return up.now; });
    auto callback = up.sim.approveSignIn(api.authorizeUrl(QStringLiteral("naive")));
    if (!callback)
        return failed(callback.error().message.toStdString());
    const QString code = QUrlQuery(*callback).queryItemValue(QStringLiteral("code"));
    if (!run(api.signIn(code)))
        return failed("the sign-in did not finish");

    const QString path = QStringLiteral("/api/1/vehicles/%1/vehicle_data").arg(up.sim.car(0).vin());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("endpoints"),
        QStringLiteral("charge_state;climate_state;drive_state;location_data;vehicle_config;vehicle_state"));
    const Date end = dayStart + daySeconds;
    while (up.now < end) {
        up.advanceTo(std::min(end, up.now + naiveEverySeconds));
        run(api.call("GET", path, query, std::nullopt, FleetApi::Kind::data));
    }
    return up.finish(up.settings.prices);
}

void report(benchmark::State& state, const std::string& name, const Day& day)
{
    days()[name] = day;
    if (!day.ok) {
        state.SkipWithError(day.failure.c_str());
        return;
    }
    state.counters["data"] = day.calls.data;
    state.counters["wakes"] = day.calls.wakes;
    state.counters["free"] = day.calls.free;
    state.counters["usd"] = day.usd;
    state.counters["asleep_h"] = day.asleepHours;
}

void BM_Day(benchmark::State& state, Day (*live)(Story), const char* who)
{
    const auto story = static_cast<Story>(state.range(0));
    Day day;
    for (auto _ : state)
        day = live(story);
    report(state, std::string(who) + "/" + storyName(story), day);
}

void stories(benchmark::internal::Benchmark* b)
{
    b->ArgName("story")->Arg(int(Story::parked))->Arg(int(Story::driving))->Arg(int(Story::charging));
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Day, naive_poller, naiveDay, "naive")->Apply(stories);
BENCHMARK_CAPTURE(BM_Day, relay, relayDay, "relay")->Apply(stories);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("nimbo.*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nOne day of one car at the car maker (calls, price in USD, hours asleep):\n");
    std::printf("%-9s %-6s %6s %6s %6s %8s %8s %7s\n", "day", "poller", "data", "wakes", "free", "usd", "asleep", "drives");
    bool broken = false;
    for (const Story story : { Story::parked, Story::driving, Story::charging }) {
        const Day& relay = days()[std::string("relay/") + storyName(story)];
        const Day& naive = days()[std::string("naive/") + storyName(story)];
        for (const auto& [who, day] : { std::pair { "relay", &relay }, std::pair { "naive", &naive } }) {
            if (!day->ok) {
                broken = broken || !day->failure.empty();
                continue;
            }
            std::printf("%-9s %-6s %6d %6d %6d %8.3f %8.1f %7d\n", storyName(story), who, day->calls.data,
                day->calls.wakes, day->calls.free, day->usd, day->asleepHours, day->drives);
        }
        if (relay.ok && naive.ok && naive.usd > 0)
            std::printf("%-9s relay / naive price = %.3fx\n", storyName(story), relay.usd / naive.usd);
    }
    return broken ? 1 : 0;
}
