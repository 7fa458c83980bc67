// moc trips over <compare> when a header pulling it in comes before any Qt header.
#include <QTest>

#include "RecordChecks.h"
#include "Records/CommandRecord.h"
#include "Records/GuardianAlert.h"
#include "Records/JSONValue.h"
#include "Records/LiveState.h"
#include "Records/Snapshot.h"

using namespace RecordChecks;
using namespace Qt::StringLiterals;

namespace {
// Holds the seven required keys and none of the optional ones. The test that counts written keys
// relies on that number, so a new required key has to be added in both places.
const QByteArray minimalCommand = R"({"id":"c1","idempotencyKey":"mac:1","command":"door_lock","origin":"manual",
    "reason":"asked","state":"sent","createdAt":1765879200000})";

// A minimal valid record with one key replaced (or removed when value is empty).
QByteArray commandWith(const char* key, const QByteArray& value)
{
    // Members are a list of pairs, so the old entry is erased before the new one is appended;
    // otherwise the key would appear twice. The replaced key moves to the end. The value is JSON
    // text: strings need their own quotes, and "null" sets the key to null where an empty value
    // removes it.
    auto tree = JSONTree::decode(minimalCommand).value();
    JSONTree::Object members = *tree.object();
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    if (!value.isEmpty())
        members.emplace_back(key, JSONTree::decode(value).value());
    return JSONTree(std::move(members)).encode().value();
}
} // namespace

// Decodes fixtures and small JSON texts into the live records, then checks the values, the text
// written back, the error messages and the equality rules. The tables carry a Check, a function
// that takes JSON and returns text, so that one slot can serve several record types.
class TestLiveRecords : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a fixture with the roundTrip instance for its type, as the type must be fixed
    // at compile time. The check returns a description of the problem, and an empty text means
    // success.
    void roundTrips_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<Check>("check");
        QTest::newRow("LiveState") << u"server/live-state-full.json"_s << Check(&roundTrip<LiveState>);
        QTest::newRow("CommandRecord") << u"server/command-record-full.json"_s << Check(&roundTrip<CommandRecord>);
        QTest::newRow("Snapshot") << u"server/snapshot.json"_s << Check(&roundTrip<Snapshot>);
        QTest::newRow("GuardianAlert") << u"server/guardian-alert-full.json"_s << Check(&roundTrip<GuardianAlert>);
    }
    void roundTrips()
    {
        QFETCH(QString, fixture);
        QFETCH(Check, check);
        const QString problem = check(TestSupport::fixture(fixture));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void snapshotReadsEveryPart()
    {
        auto s = Json::decode<Snapshot>(TestSupport::fixture(u"server/snapshot.json"_s));
        QVERIFY2(s.ok(), qPrintable(s.error().message));
        // LiveState equality looks at six fields, so this comparison covers vin, online,
        // updatedAt, soc and locked, plus chargeState, which must be unset in the fixture. Other
        // fields could differ without failing here.
        LiveState expected(u"5YJ3E1EA7KF000001"_s, false, 1765879200123.0);
        expected.soc = 64;
        expected.locked = false;
        QCOMPARE(s->state, expected);
        QCOMPARE(s->mood, Mood::parked);
        QCOMPARE(s->action.command, std::optional<QString>(u"charge_start"_s));
        QCOMPARE(s->spend.byKind.size(), std::size_t(2));
        QCOMPARE(s->spend.byKind.at(u"wake"_s), (SpendByKind { 2.5, 0.85 }));
        QCOMPARE(s->spend.wakeCaps, (WakeCaps { { 10 }, { 150 } }));
        QCOMPARE(s->spend.wakesThisMonth, Json::Integer { 17 });
        // The order of pending follows the JSON. The second entry waits for confirmation and has a
        // sendAt; the first has neither sendAt nor refusal, so both cases of the optional are
        // covered.
        QCOMPARE(s->pending.size(), std::size_t(2));
        QCOMPARE(s->pending[1].state, CommandState::awaiting_confirm);
        QCOMPARE(s->pending[1].origin, Origin::automated);
        QCOMPARE(s->pending[1].sendAt, std::optional<double>(1765879300000.0));
        QVERIFY(!s->pending[0].sendAt && !s->pending[0].refusal);
    }

    void commandRecordWithoutOptionalsWritesNone()
    {
        auto r = Json::decode<CommandRecord>(minimalCommand);
        QVERIFY2(r.ok(), qPrintable(r.error().message));
        QVERIFY(!r->sendAt && !r->sentAt && !r->undoUntil && !r->refusal);
        const JSONTree written = JSONTree::decode(Json::encode(*r).value()).value();
        // Seven members are the required ones. The count also rules out optionals written as null,
        // and the loop below names the key if one was written after all.
        QCOMPARE(written.object()->size(), std::size_t(7));
        for (const char* key : { "sendAt", "sentAt", "undoUntil", "refusal" })
            QVERIFY2(!written.find(key), key);
    }

    void liveStateMinimalAndNullLocation()
    {
        // A null location reads as absent, and the unknown key x is ignored. Neither comes back
        // when encoding. updatedAt is held as a double but is written as 5, without a decimal
        // point.
        auto s
            = Json::decode<LiveState>(QByteArray(R"({"vin":"V","online":true,"updatedAt":5,"location":null,"x":[1]})"));
        QVERIFY2(s.ok(), qPrintable(s.error().message));
        QVERIFY(!s->location && !s->soc && !s->name && !s->chargeState);
        QCOMPARE(Json::encode(*s).value(), QByteArray(R"({"vin":"V","online":true,"updatedAt":5})"));
    }

    // Messages give the path to the key and then the reason. errorOf returns the text "decoded"
    // when nothing is wrong, so rows that must succeed can sit in the same table.
    void decodingErrorsNameTheKey_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QString>("message");
        const Check command = &errorOf<CommandRecord>;
        QTest::newRow("missing") << commandWith("reason", {}) << command << u"key \"reason\": missing"_s;
        // Null in a required key is reported as a wrong type, not as missing: the key was found,
        // but its value isn't a string.
        QTest::newRow("null required") << commandWith("id", "null") << command << u"key \"id\": expected a string"_s;
        QTest::newRow("wrong type") << commandWith("createdAt", "\"soon\"") << command
                                    << u"key \"createdAt\": expected a number"_s;
        QTest::newRow("unknown state") << commandWith("state", "\"queued\"") << command
                                       << u"key \"state\": \"queued\" is not one of the known values"_s;
        QTest::newRow("unknown origin") << commandWith("origin", "\"Manual\"") << command
                                        << u"key \"origin\": \"Manual\" is not one of the known values"_s;
        // An optional key may be left out, but a value of the wrong type is still an error and
        // doesn't turn into an absent one.
        QTest::newRow("optional of wrong type")
            << commandWith("sendAt", "\"later\"") << command << u"key \"sendAt\": expected a number"_s;
        QTest::newRow("every state decodes") << commandWith("state", "\"undone\"") << command << u"decoded"_s;

        const Check snapshot = &errorOf<Snapshot>;
        auto snap = JSONTree::decode(TestSupport::fixture(u"server/snapshot.json"_s)).value();
        // Works on a copy of the members, so the shared snapshot stays intact for the rows that
        // follow. It returns a tree, not bytes, because with() goes on from its result.
        auto without = [&](const char* key) {
            JSONTree::Object m = *snap.object();
            std::erase_if(m, [&](const auto& p) { return p.first == key; });
            return JSONTree(std::move(m));
        };
        // Removes the key through without() before appending it, so the result never has it twice.
        // Unlike without(), it returns encoded bytes ready for the json column.
        auto with = [&](const char* key, JSONTree value) {
            JSONTree::Object m = *without(key).object();
            m.emplace_back(key, std::move(value));
            return JSONTree(std::move(m)).encode().value();
        };
        QTest::newRow("no pending") << without("pending").encode().value() << snapshot << u"key \"pending\": missing"_s;
        QTest::newRow("empty pending") << with("pending", JSONTree::array({})) << snapshot << u"decoded"_s;
        QTest::newRow("bad mood") << with("mood", "happy") << snapshot
                                  << u"key \"mood\": \"happy\" is not one of the known values"_s;
        // The faulty command is the first element of an array, and the path shows this with its
        // index: pending[0].state.
        QTest::newRow("nested pending") << with(
            "pending", JSONTree::array({ JSONTree::decode(commandWith("state", "\"queued\"")).value() }))
                                        << snapshot
                                        << u"key \"pending[0].state\": \"queued\" is not one of the known values"_s;
        // The entry "data" has a count but no usd. Keys of the map take part in the path like
        // ordinary members, which gives spend.byKind.data.usd.
        const QByteArray spend = R"({"usd":1,"creditUsedFraction":0.1,"alertLevel":0.8,"byKind":{"data":{"count":1}},
            "projectedUsd":2,"wakesToday":1,"wakesThisMonth":2,"wakeCaps":{"daily":1,"monthly":2}})";
        QTest::newRow("map entry") << with("spend", JSONTree::decode(spend).value()) << snapshot
                                   << u"key \"spend.byKind.data.usd\": missing"_s;
        // Both replacements are needed. The first supplies the missing usd, which would otherwise
        // be an error of its own; the second turns the daily cap into 1.5, leaving that as the one
        // fault to report.
        QByteArray fractional = spend;
        fractional.replace(R"({"count":1})", R"({"count":1,"usd":0})").replace(R"("daily":1)", R"("daily":1.5)");
        QTest::newRow("fraction where integer") << with("spend", JSONTree::decode(fractional).value()) << snapshot
                                                << u"key \"spend.wakeCaps.daily\": expected a whole number"_s;

        const Check alert = &errorOf<GuardianAlert>;
        QTest::newRow("alert without title")
            << QByteArray(R"({"kind":"spend","detail":"d"})") << alert << u"key \"title\": missing"_s;
        QTest::newRow("alert level of wrong type")
            << QByteArray(R"({"kind":"k","key":"x","title":"t","detail":"d","level":"hi"})") << alert
            << u"key \"level\": expected a number"_s;
        // The action as a whole may be left out, as the row without a title does, but once present
        // it must have a label. The error then names the nested key.
        QTest::newRow("alert action without label")
            << QByteArray(R"({"kind":"k","title":"t","detail":"d","action":{}})") << alert
            << u"key \"action.label\": missing"_s;
    }
    void decodingErrorsNameTheKey()
    {
        QFETCH(QByteArray, json);
        QFETCH(Check, check);
        QFETCH(QString, message);
        QCOMPARE(check(json), message);
    }

    // A given key is taken as it is. Otherwise it is built from kind, a colon and level, with 0.0
    // for a missing level: kind spend with level 0.8 gives spend:0.8.
    void alertKeyIsKeptOrDerived_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::newRow("given key wins") << QByteArray(
            R"({"kind":"spend","key":"mine","level":3,"title":"t","detail":"d"})")
                                        << u"mine"_s;
        QTest::newRow("fraction") << QByteArray(R"({"kind":"spend","level":0.8,"title":"t","detail":"d"})")
                                  << u"spend:0.8"_s;
        // A whole level keeps its decimal part, so 20 becomes 20.0. Keys are compared as text, and
        // battery_low:20 would count as a different alert.
        QTest::newRow("whole keeps .0") << QByteArray(R"({"kind":"battery_low","level":20,"title":"t","detail":"d"})")
                                        << u"battery_low:20.0"_s;
        QTest::newRow("no level") << QByteArray(R"({"kind":"battery_low","title":"t","detail":"d"})")
                                  << u"battery_low:0.0"_s;
        // A null key counts as missing and is derived. The large level checks that the number is
        // written out in full, not with an exponent.
        QTest::newRow("null key") << QByteArray(R"({"kind":"k","key":null,"level":100000,"title":"t","detail":"d"})")
                                  << u"k:100000.0"_s;
        // 0.1 has no exact binary form, so the key must use the shortest digits that read back as
        // the same double, not a long tail of decimals.
        QTest::newRow("shortest form") << QByteArray(R"({"kind":"k","level":0.1,"title":"t","detail":"d"})")
                                       << u"k:0.1"_s;
    }
    void alertKeyIsKeptOrDerived()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        auto a = Json::decode<GuardianAlert>(json);
        QVERIFY2(a.ok(), qPrintable(a.error().message));
        QCOMPARE(a->key, key);
        QCOMPARE(a->id(), key);
        // The key is always written, the level never.
        const JSONTree written = JSONTree::decode(Json::encode(*a).value()).value();
        // Because the derived key is written, decoding this output again takes it as given. The id
        // therefore stays the same although the level it came from is gone.
        QCOMPARE(*written.find("key")->string(), key.toStdString());
        QVERIFY(!written.find("level"));
    }

    void liveStateEqualityComparesSixFields()
    {
        const LiveState base(u"V"_s, true, 1000);
        LiveState other = base;
        // Range, location and name are display details as far as equality goes: changing all three
        // must leave the states equal. Code that has to notice such a change can't rely on ==.
        other.rangeMi = 200;
        other.location = Coord { 1, 2 };
        other.name = u"Blue"_s;
        QCOMPARE(other, base);
        const std::vector<std::function<void(LiveState&)>> changes {
            [](LiveState& s) { s.soc = 50; },
            [](LiveState& s) { s.locked = false; },
            [](LiveState& s) { s.chargeState = u"Charging"_s; },
            [](LiveState& s) { s.online = false; },
            [](LiveState& s) { s.updatedAt = 1001; },
            [](LiveState& s) { s.vin = u"W"_s; },
        };
        for (const auto& change : changes) {
            // Starts from a fresh copy each time, so one field differs per round and a field that
            // equality forgot can't hide behind another.
            LiveState changed = base;
            change(changed);
            QVERIFY(!(changed == base));
        }
    }

    void commandRecordEqualityComparesIdStateAndSendAt()
    {
        // Designated initializers must follow the order in which the members are declared, so
        // moving a member of CommandRecord may mean reordering them here.
        CommandRecord a { .id = u"c1"_s, .state = CommandState::scheduled, .sendAt = 5 };
        CommandRecord b = a;
        // Refusal, undoUntil and reason don't take part in equality. Two records may thus compare
        // equal while their texts differ.
        b.refusal = u"no"_s;
        b.undoUntil = 9;
        b.reason = u"other"_s;
        QCOMPARE(a, b);
        b.sendAt = std::nullopt;
        QVERIFY(!(a == b));
        // Restores b in full, sendAt included, so that state is the one difference in the last
        // check.
        b = a;
        b.state = CommandState::sent;
        QVERIFY(!(a == b));
    }

    void primaryActionNone()
    {
        const PrimaryAction none = PrimaryAction::none();
        QCOMPARE(none.kind, u"none"_s);
        QVERIFY(!none.command && !none.label);
        // Absent command and label are left out, so the empty action is written as its kind alone
        // and not with nulls.
        QCOMPARE(Json::encode(none).value(), QByteArray(R"({"kind":"none"})"));
    }

    void titleFromTheCommandName()
    {
        CommandRecord r;
        r.command = u"set_temps"_s;
        // set_temps has a title of its own that doesn't follow from the name. open_frunk in the
        // next check shows the general rule: underscores become spaces and each word gets a
        // capital.
        QCOMPARE(r.title(), u"Set cabin temperature"_s);
        QCOMPARE(CommandRecord::title(u"open_frunk"_s), u"Open Frunk"_s);
        QCOMPARE(CommandRecord::title(QString()), QString());
    }

    // A value must keep the case it had in the JSON: 1 is a number and not true, and "80" in
    // quotes stays a string.
    void jsonValueKeepsItsCase_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::newRow("number") << QByteArray("80") << int(JSONValue::Kind::number);
        QTest::newRow("one is a number") << QByteArray("1") << int(JSONValue::Kind::number);
        QTest::newRow("string") << QByteArray("\"80\"") << int(JSONValue::Kind::string);
        QTest::newRow("bool") << QByteArray("true") << int(JSONValue::Kind::boolean);
        QTest::newRow("null") << QByteArray("null") << int(JSONValue::Kind::null);
    }
    void jsonValueKeepsItsCase()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        auto v = Json::decode<JSONValue>(json);
        QVERIFY2(v.ok(), qPrintable(v.error().message));
        QCOMPARE(int(v->kind()), kind);
        // The output must match the input byte for byte, so 80 may not come back as 80.0, nor a
        // string without its quotes.
        QCOMPARE(Json::encode(*v).value(), json);
    }

    void jsonValueRejectsContainersAndComparesCases()
    {
        // The value holds a single scalar, so arrays and objects are refused even when empty.
        QVERIFY(!Json::decode<JSONValue>(QByteArray("[1]")).ok());
        QVERIFY(!Json::decode<JSONValue>(QByteArray("{}")).ok());
        // Integers and doubles end up in the same number case and compare equal. The next two
        // checks show that values of different cases never match here, even when they look alike:
        // 1 is neither true nor "1".
        QCOMPARE(JSONValue(80), JSONValue(80.0));
        QVERIFY(!(JSONValue(1) == JSONValue(true)));
        QVERIFY(!(JSONValue(u"1"_s) == JSONValue(1)));
        QCOMPARE(JSONValue(), JSONValue(nullptr));
        // Parameters travel as a map of bare values.
        const std::map<QString, JSONValue> params { { u"percent"_s, JSONValue(80) }, { u"on"_s, JSONValue(true) } };
        // std::map sorts its keys, so on is written before percent although it was listed second.
        // The exact text depends on this order.
        QCOMPARE(Json::encode(params).value(), QByteArray(R"({"on":true,"percent":80})"));
    }
};

QTEST_GUILESS_MAIN(TestLiveRecords)
#include "tst_liverecords.moc"
