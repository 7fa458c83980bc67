#include "Records/VehicleRead.h"
#include "ReadingsLog/Geo.h"
#include "ReadingsLog/LogRow.h"
#include "ReadingsLog/LogRowReader.h"
#include "Stats/CarStats.h"
#include "Stats/FleetDecoder.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

// Every row of the bytes in file order, read as the log reads its file, in blocks of a
// thousand rows.
std::vector<LogRow> readAll(const QByteArray& bytes)
{
    std::vector<LogRow> rows;
    for (const auto& block :
        LogRowReader::readBlocks(std::string_view(bytes.constData(), std::size_t(bytes.size())), 1000))
        rows.insert(rows.end(), block.begin(), block.end());
    return rows;
}

JSONTree sample()
{
    QFile f(QStringLiteral(NIMBO_SAMPLES "/vehicle-data.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing sample");
    return JSONTree::decode(f.readAll()).value();
}

// The sample document with one top-level member added or replaced.
JSONTree withMember(const JSONTree& doc, const std::string& key, JSONTree value)
{
    JSONTree::Object members;
    for (const auto& [k, v] : *doc.object())
        if (k != key)
            members.emplace_back(k, v);
    members.emplace_back(key, std::move(value));
    return JSONTree(std::move(members));
}

JSONTree withUpdateVersion(const JSONTree& doc, const char* version)
{
    JSONTree::Object vehicle;
    for (const auto& [k, v] : *doc["vehicle_state"]->object()) {
        if (k != "software_update") {
            vehicle.emplace_back(k, v);
            continue;
        }
        JSONTree::Object update;
        for (const auto& [uk, uv] : *v.object())
            update.emplace_back(uk, uk == "version" ? JSONTree(version) : uv);
        vehicle.emplace_back(k, JSONTree(std::move(update)));
    }
    return withMember(doc, "vehicle_state", JSONTree(std::move(vehicle)));
}

constexpr double metersPerDegree = 6'371'000 * std::numbers::pi / 180;

LogRow fullRow(double at)
{
    LogRow r { Date { at } };
    r.soc = 78.5;
    r.usableSoc = 77;
    r.rangeMi = 241.73;
    r.chargeLimit = 80;
    r.charging = QStringLiteral("Charging");
    r.energyAddedKwh = 18.62;
    r.chargerPowerKw = 7;
    r.fast = false;
    r.odometerMi = 18432.771;
    r.tires = Tires { 2.975, 2.95, 2.9, 2.925 };
    r.version = QStringLiteral("2025.44.25.3");
    r.updateStatus = QStringLiteral("available");
    r.updateVersion = QString();
    r.atHome = true;
    return r;
}

std::optional<LogRow> fast(const QByteArray& line)
{
    QByteArray padded = line;
    padded.append(QByteArray(LogRowReader::padding, ' '));
    return LogRowReader::readFast(padded.constData(), std::size_t(line.size()), std::size_t(padded.size()));
}

} // namespace

Q_DECLARE_METATYPE(JSONTree)
Q_DECLARE_METATYPE(std::optional<Coord>)
Q_DECLARE_METATYPE(std::optional<bool>)

class TestLogRow : public QObject {
    Q_OBJECT

private slots:
    void jsonFormIsTheFieldNames()
    {
        QCOMPARE(Json::encode(LogRow(Date { 5.25 })).value(), QByteArray(R"({"at":5.25})"));
        const QByteArray full = Json::encode(fullRow(700000000.123)).value();
        QCOMPARE(full,
            QByteArray(R"({"at":700000000.123,"soc":78.5,"usableSoc":77,"rangeMi":241.73,"chargeLimit":80,)"
                       R"("charging":"Charging","energyAddedKwh":18.62,"chargerPowerKw":7,"fast":false,)"
                       R"("odometerMi":18432.771,"tires":{"fl":2.975,"fr":2.95,"rl":2.9,"rr":2.925},)"
                       R"("version":"2025.44.25.3","updateStatus":"available","updateVersion":"","atHome":true})"));
        QCOMPARE(Json::decode<LogRow>(full).value(), fullRow(700000000.123));
    }

    void fastReaderAgreesWithCodec_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("fastTakesIt");
        QTest::newRow("every field") << Json::encode(fullRow(1e8 + 0.1)).value() << true;
        QTest::newRow("only at") << QByteArray(R"({"at":12})") << true;
        QTest::newRow("nulls") << QByteArray(R"({"at":1,"soc":null,"tires":null,"version":null})") << true;
        QTest::newRow("spaces and CR") << QByteArray("{ \"at\" : 1 , \"fast\" : true , \"atHome\":false }\r") << true;
        QTest::newRow("escapes in a text") << QByteArray("{\"at\":1,\"version\":\"a\\\"b\\u00e9\\n\"}") << true;
        QTest::newRow("tires last") << QByteArray(R"({"at":1,"tires":{"rr":1,"rl":2,"fr":3,"fl":4}})") << true;
        QTest::newRow("big integer") << QByteArray(R"({"at":123456789012345678901234})") << false;
        QTest::newRow("large integers") << QByteArray(R"({"at":-9223372036854775808,"soc":18446744073709551615})")
                                        << true;
        QTest::newRow("exponent") << QByteArray(R"({"at":1.5e3,"soc":-0})") << true;
        QTest::newRow("19 digits") << QByteArray(R"({"at":1,"soc":0.5333333333333333333e3})") << true;
        QTest::newRow("20 digits after 0.")
            << QByteArray(R"({"at":0.53333333333333333333e3,"soc":0.53333333333333333333})") << false;
        QTest::newRow("unknown key") << QByteArray(R"({"at":1,"extra":[1,{"x":2}],"soc":3})") << false;
        QTest::newRow("duplicate key") << QByteArray(R"({"at":1,"soc":2,"soc":3})") << false;
        QTest::newRow("escaped key") << QByteArray("{\"at\":1,\"s\\u006fc\":5}") << false;
        QTest::newRow("extra tyre") << QByteArray(R"({"at":1,"tires":{"fl":1,"fr":2,"rl":3,"rr":4,"x":5}})") << false;
        QTest::newRow("wrong type") << QByteArray(R"({"at":1,"soc":"80"})") << false;
        QTest::newRow("bool as number") << QByteArray(R"({"at":1,"fast":1})") << false;
        QTest::newRow("missing tyre") << QByteArray(R"({"at":1,"tires":{"fl":1,"fr":2,"rl":3}})") << false;
        QTest::newRow("null at") << QByteArray(R"({"at":null})") << false;
        QTest::newRow("no at") << QByteArray(R"({"soc":1})") << false;
        QTest::newRow("extra brace") << QByteArray(R"({"at":1}})") << false;
        QTest::newRow("two objects") << QByteArray(R"({"at":1} {"at":2})") << false;
        QTest::newRow("cut short") << QByteArray(R"({"at":1,"soc":5)") << false;
        QTest::newRow("trailing comma") << QByteArray(R"({"at":1,})") << false;
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("bad UTF-8") << QByteArray("{\"at\":1,\"version\":\"\xff\"}") << false;
        QTest::newRow("huge number") << QByteArray(R"({"at":1e999})") << false;
    }
    void fastReaderAgreesWithCodec()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, fastTakesIt);
        const auto quick = fast(line);
        const auto codec = Json::decode<LogRow>(line);
        QCOMPARE(quick.has_value(), fastTakesIt);
        if (quick) {
            QVERIFY2(codec.ok(), qPrintable(codec.error().message));
            QCOMPARE(*quick, codec.value());
            QCOMPARE(Json::encode(*quick).value(), Json::encode(codec.value()).value());
        }
        // Reading a file takes what the codec reads from a line the fast reader declines.
        const std::vector<LogRow> read = readAll(line);
        QCOMPARE(read.size(), std::size_t(codec.ok() ? 1 : 0));
        if (codec.ok())
            QCOMPARE(read.front(), codec.value());
    }

    void wholeFileMatchesTheCodecLineByLine()
    {
        // Big enough to be read on several threads, with damaged lines spread through it.
        QByteArray bytes;
        std::vector<LogRow> expected;
        for (int i = 0; i < 30000; ++i) {
            LogRow r = i % 3 ? fullRow(1e8 + i * 30.5) : LogRow(Date { 1e8 + i * 30.5 });
            if (i % 3 == 1)
                r.version = QStringLiteral("v%1").arg(i / 1000);
            if (i % 7 == 0)
                r.atHome = std::nullopt;
            QByteArray line = Json::encode(r).value();
            if (i % 1000 == 999)
                line = line.left(line.size() / 2); // a crash mid-line, mended by a later append
            else if (i % 1000 == 500)
                line.replace("\"at\"", "\"at\" ").append("  "); // hand-edited, still valid
            else if (i % 1000 == 501)
                line.insert(1, R"("note":"by hand",)"); // a key this version does not know
            bytes.append(line).append(i % 500 == 0 ? "\n\n" : "\n");
            if (i % 1000 != 999)
                expected.push_back(r);
        }
        bytes.chop(1); // the last line without its line feed
        const auto rows = readAll(bytes);
        QCOMPARE(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            QVERIFY2(rows[i] == expected[i], qPrintable(QString::number(i)));
        QVERIFY(bytes.size() > 4 << 20);
    }

    void rowFromStatistics()
    {
        const CarStats stats = FleetDecoder::decode(sample(), Date { 1000 });
        const LogRow r(stats, true);
        QCOMPARE(r.at, Date { 1000 });
        QCOMPARE(r.soc.optional(), std::optional(78.0));
        QCOMPARE(r.usableSoc.optional(), std::optional(77.0));
        QCOMPARE(r.charging.optional(), std::optional(QStringLiteral("Charging")));
        QCOMPARE(r.energyAddedKwh.optional(), std::optional(18.62));
        QCOMPARE(r.chargerPowerKw.optional(), std::optional(7.0));
        QCOMPARE(r.fast.optional(), std::optional(false));
        QCOMPARE(r.odometerMi.optional(), std::optional(18432.771));
        QCOMPARE(r.tires->fl, 2.975);
        QCOMPARE(r.version.optional(), stats.software.value());
        QCOMPARE(r.updateStatus.optional(), std::optional(QStringLiteral("available")));
        QCOMPARE(r.updateVersion.optional(), std::optional(QStringLiteral("2025.45.6")));
        QCOMPARE(r.atHome.optional(), std::optional(true));

        // A blank offered version is kept as an empty text, not dropped.
        const LogRow blank(FleetDecoder::decode(withUpdateVersion(sample(), " \t "), Date { 1000 }), std::nullopt);
        QCOMPARE(blank.updateVersion.optional(), std::optional(QString()));
        QCOMPARE(blank.atHome.optional(), std::nullopt);

        // Unavailable statistics leave their fields out.
        const LogRow empty(FleetDecoder::decode(JSONTree::object({}), Date { 7 }), std::nullopt);
        QCOMPARE(Json::encode(empty).value(), QByteArray(R"({"at":7})"));
    }

    void rowFromRead_data()
    {
        const JSONTree doc = sample();
        const Coord car { *(*doc["drive_state"])["latitude"]->number(), *(*doc["drive_state"])["longitude"]->number() };
        const auto north = [&](double meters) { return Coord { car.lat + meters / metersPerDegree, car.lon }; };
        QTest::addColumn<JSONTree>("data");
        QTest::addColumn<std::optional<Coord>>("home");
        QTest::addColumn<std::optional<bool>>("atHome");
        QTest::newRow("149 m") << doc << std::optional(north(149)) << std::optional(true);
        QTest::newRow("150 m") << doc << std::optional(north(150 - 1e-9)) << std::optional(true);
        QTest::newRow("151 m") << doc << std::optional(north(151)) << std::optional(false);
        QTest::newRow("no home") << doc << std::optional<Coord>() << std::optional<bool>();
        const JSONTree away = withMember(doc, "nimbo", JSONTree::object({ { "atHome", false } }));
        QTest::newRow("server says away") << away << std::optional(north(1)) << std::optional(false);
        const JSONTree home = withMember(doc, "nimbo", JSONTree::object({ { "atHome", true } }));
        QTest::newRow("server says home") << home << std::optional<Coord>() << std::optional(true);
        const JSONTree odd = withMember(doc, "nimbo", JSONTree::object({ { "atHome", "yes" } }));
        QTest::newRow("server flag not a Boolean") << odd << std::optional(north(151)) << std::optional(false);
    }
    void rowFromRead()
    {
        QFETCH(JSONTree, data);
        QFETCH(std::optional<Coord>, home);
        QFETCH(std::optional<bool>, atHome);
        const VehicleRead read { CarState::online, std::nullopt, 1'700'000'000'000.0, data };
        const auto r = LogRow::from(read, home);
        QVERIFY(r);
        QCOMPARE(r->at, Date::fromUnixSeconds(1'700'000'000));
        QCOMPARE(r->atHome.optional(), atHome);
        QCOMPARE(r->soc.optional(), std::optional(78.0));
    }

    void readWithoutDocumentOrTimeGivesNoRow()
    {
        QVERIFY(!LogRow::from(VehicleRead { CarState::asleep, 5.0, 1e12, std::nullopt }, std::nullopt));
        QVERIFY(!LogRow::from(VehicleRead { CarState::online, 5.0, std::nullopt, sample() }, std::nullopt));
    }

    void distances()
    {
        QCOMPARE(Geo::meters({ 0, 0 }, { 0, 0 }), 0.0);
        QVERIFY(std::fabs(Geo::meters({ 0, 0 }, { 1, 0 }) - metersPerDegree) < 1e-6);
        QVERIFY(std::fabs(Geo::meters({ 0, 10 }, { 0, 11 }) - metersPerDegree) < 1e-6);
        // Opposite points: half the circumference, never NaN.
        QVERIFY(std::fabs(Geo::meters({ 0, 0 }, { 0, 180 }) - 6'371'000 * std::numbers::pi) < 1e-3);
        QVERIFY(std::isfinite(Geo::meters({ 45, 0 }, { -45, 180 })));
    }
};

QTEST_GUILESS_MAIN(TestLogRow)
#include "tst_logrow.moc"
