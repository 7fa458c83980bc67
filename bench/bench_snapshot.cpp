// Decoding the server's snapshot (50 pending commands) against a bare simdjson DOM parse
// of the same bytes. Target: within 2x. For scale, the DOM parse plus making a QString of
// every string value in the document, which any decode into QString records must pay.
#include "RatioReporter.h"

#include "Records/Snapshot.h"

#include <simdjson.h>

namespace {

Snapshot sampleSnapshot()
{
    Snapshot s;
    s.state = LiveState(QStringLiteral("5YJ3E1EA7KF000001"), true, 1765879200123.0);
    s.state.soc = 81.5;
    s.state.rangeMi = 243.25;
    s.state.chargeState = QStringLiteral("Charging");
    s.state.locked = true;
    s.state.location = Coord { 37.4419, -122.143 };
    s.state.name = QStringLiteral("Blue Comet");
    s.mood = Mood::charging;
    s.action
        = PrimaryAction { QStringLiteral("charge"), QStringLiteral("charge_stop"), QStringLiteral("Stop charging") };
    s.spend.usd = 3.25;
    s.spend.creditUsedFraction = 0.325;
    s.spend.alertLevel = 0.8;
    s.spend.byKind = { { QStringLiteral("data"), { 120, 2.4 } }, { QStringLiteral("wake"), { 2, 0.85 } } };
    s.spend.projectedUsd = 7.5;
    s.spend.wakesToday = { 2 };
    s.spend.wakesThisMonth = { 17 };
    s.spend.wakeCaps = { { 10 }, { 150 } };
    const char* const commands[] = { "charge_start", "set_temps", "door_lock", "set_charge_limit", "honk_horn" };
    // Commands cycle through five names and origins alternate. Each third command, from i = 0 to
    // 48, is awaiting_confirm with sendAt and undoUntil left unset, which gives 17 of those and 33
    // scheduled ones, so the decoder meets both shapes.
    for (int i = 0; i < 50; ++i) {
        CommandRecord r;
        r.id = QStringLiteral("cmd_%1").arg(1000 + i);
        r.idempotencyKey = QStringLiteral("mac:6f1c2d9e-2b1a-4c3d-9e8f-%1").arg(i, 12, 10, QLatin1Char('0'));
        // Pads i with zeros to 12 decimal digits, so 7 ends the key as 000000000007: the keys
        // differ but have equal length.
        r.command = QString::fromLatin1(commands[i % 5]);
        r.origin = i % 2 ? Origin::automated : Origin::manual;
        r.reason = QStringLiteral("Cheaper power after midnight");
        r.state = i % 3 ? CommandState::scheduled : CommandState::awaiting_confirm;
        r.createdAt = 1765879200000.0 + i * 1000;
        if (i % 3) {
            r.sendAt = r.createdAt + 10000;
            r.undoUntil = r.createdAt + 10000;
        }
        s.pending.push_back(std::move(r));
    }
    return s;
}

const std::string& bytes()
{
    // Encoded once, on the first call, and shared by the benchmarks afterwards, so they measure
    // the same bytes. Each calls this before its timed loop, which keeps the encoding out of the
    // figures.
    static const std::string json = [] {
        const QByteArray encoded = Json::encode(sampleSnapshot()).value();
        return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }();
    return json;
}

void BM_DecodeSnapshot(benchmark::State& state)
{
    const std::string& json = bytes();
    for (auto _ : state) {
        auto snapshot = Json::decode<Snapshot>(std::string_view(json));
        // The 50 repeats the loop bound in sampleSnapshot and must change with it.
        if (!snapshot || snapshot->pending.size() != 50)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeSnapshot);

void BM_DomParse(benchmark::State& state)
{
    const std::string& json = bytes();
    // Kept outside the loop so its buffers are reused from one parse to the next. An element
    // points into the parser and is valid only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DomParse);

// Walks the tree depth first and appends string values; object keys, numbers, booleans and nulls
// add nothing. {"a":"x","b":["y",1]} appends x and y.
void collectStrings(simdjson::dom::element e, std::vector<QString>& out)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::OBJECT: {
        // The switch has already established the type, so the unchecked access is within its
        // precondition here and in the cases below.
        const simdjson::dom::object members = e.get_object().value_unsafe();
        for (auto field : members)
            collectStrings(field.value, out);
        break;
    }
    case element_type::ARRAY: {
        const simdjson::dom::array elements = e.get_array().value_unsafe();
        for (auto child : elements)
            collectStrings(child, out);
        break;
    }
    case element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        out.push_back(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
        break;
    }
    default:
        break;
    }
}

void BM_DomParseAndStrings(benchmark::State& state)
{
    const std::string& json = bytes();
    simdjson::dom::parser parser;
    std::vector<QString> strings;
    for (auto _ : state) {
        // Destroys the strings but keeps the vector's capacity, so later iterations pay for making
        // each QString and not for growing the vector.
        strings.clear();
        simdjson::dom::element root;
        if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS)
            state.SkipWithError("parse failed");
        collectStrings(root, strings);
        benchmark::DoNotOptimize(strings);
    }
}
BENCHMARK(BM_DomParseAndStrings);

} // namespace

int main(int argc, char** argv)
{
    // These strings repeat the registered names, so renaming a benchmark function means changing
    // them here as well.
    return runWithRatios(
        argc, argv, { { "BM_DecodeSnapshot", "BM_DomParse" }, { "BM_DomParseAndStrings", "BM_DomParse" } });
}
