// moc trips over <compare> when a header pulling it in comes before any Qt header.
#include <QTest>

#include "Foundation/JSONCodec.h"
#include "Foundation/JSONTree.h"
#include "Records/CommandPolicyData.h"
#include "Records/CommandTable.h"
#include "Records/JSONValue.h"
#include "Records/Policy.h"
#include "Stats/Units.h"

#include <thread>

using namespace Qt::StringLiterals;

namespace {
PolicyDecision allow(bool confirm, std::optional<UndoStrategy> undo)
{
    return PolicyDecision::allow(confirm, std::move(undo));
}
// The reason goes through fromLatin1, so it has to stay plain Latin-1, and it has to match the
// refusal's text exactly, as the comparison covers it.
PolicyDecision refuse(const char* reason)
{
    return PolicyDecision::refuse(QString::fromLatin1(reason));
}
} // namespace

namespace QTest {
// QCOMPARE calls this to print both decisions when they differ. Qt Test frees the result with
// delete[], which is what qstrdup's allocation needs. The copy is required as well, since the
// buffer behind qPrintable is gone once the statement ends. The specialization has to come before
// the first QCOMPARE of a PolicyDecision.
template<> char* toString(const PolicyDecision& d)
{
    return qstrdup(qPrintable(describe(d)));
}
} // namespace QTest

// Checks run from the raw name tables, through the decision Policy::evaluate makes from a name and
// an origin, to the parameter checks and unit conversion of CommandTable. Slots with a _data
// partner run once for every row that partner adds.
class TestPolicy : public QObject {
    Q_OBJECT

private slots:
    // Keep this slot first. Qt Test runs slots in declaration order, so a slot that touched the
    // tables earlier would leave the two threads nothing to race for.
    void tablesAreBuiltOnceWhateverThreadComesFirst()
    {
        // Two threads race to build the tables; both must see the same complete ones.
        const QHash<QString, UndoStrategy>* seen[2] = {};
        // Each thread writes only its own index and the main thread reads after the joins, so the
        // arrays need no lock.
        std::size_t blocked[2] = {};
        std::thread a([&] {
            seen[0] = &CommandPolicyData::automatable();
            blocked[0] = CommandPolicyData::blocked().size();
        });
        std::thread b([&] {
            seen[1] = &CommandPolicyData::automatable();
            blocked[1] = CommandPolicyData::blocked().size();
        });
        // Both joins come before the first QCOMPARE, because a failed one returns from the slot,
        // and destroying a thread that is still joinable ends the process.
        a.join();
        b.join();
        // Equal addresses show that both threads were given the same table, not two tables with
        // equal contents.
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(blocked[0], std::size_t(24));
        QCOMPARE(blocked[1], std::size_t(24));
    }

    void tablesAreDisjoint()
    {
        const auto& automatable = CommandPolicyData::automatable();
        const auto& manual = CommandPolicyData::manualOnly();
        const auto& blocked = CommandPolicyData::blocked();
        // The sizes are fixed on purpose: a command added to or moved between tables must be
        // counted here too, and the blocked count also appears in the thread test above.
        QCOMPARE(automatable.size(), 13);
        QCOMPARE(manual.size(), 5);
        QCOMPARE(blocked.size(), 24);
        // Two loops cover all three pairs: automatable names against the other two tables, then
        // manual names against the blocked ones.
        for (const QString& name : automatable.keys())
            QVERIFY2(!manual.contains(name) && !blocked.contains(name), qPrintable(name));
        for (const QString& name : manual)
            QVERIFY2(!blocked.contains(name), qPrintable(name));
        QCOMPARE(Policy::undoWindow(), 10.0);
        QCOMPARE(CommandPolicyData::undoWindowSeconds, 10.0);
    }

    // The rows follow one rule per table. Blocked names are refused for either origin. Automatable
    // ones are allowed with an undo, and need confirmation only when automated: door_lock gives
    // false by hand and true when automated. Manual-only names are allowed by hand with no undo
    // and refused when automated. Other names are unknown.
    void evaluate_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<PolicyDecision>("decision");
        const auto manual = Origin::manual;
        const auto automated = Origin::automated;
        QTest::newRow("blocked, manual") << u"door_unlock"_s << manual << refuse("blocked");
        QTest::newRow("blocked, automated") << u"door_unlock"_s << automated << refuse("blocked");
        QTest::newRow("blocked, last declared") << u"remote_boombox"_s << manual << refuse("blocked");
        QTest::newRow("lock, manual") << u"door_lock"_s << manual << allow(false, UndoStrategy::cancelBeforeSend());
        QTest::newRow("lock, automated") << u"door_lock"_s << automated
                                         << allow(true, UndoStrategy::cancelBeforeSend());
        QTest::newRow("charge start, automated")
            << u"charge_start"_s << automated << allow(true, UndoStrategy::command(u"charge_stop"_s));
        QTest::newRow("climate stop, manual") << u"auto_conditioning_stop"_s << manual
                                              << allow(false, UndoStrategy::command(u"auto_conditioning_start"_s));
        QTest::newRow("add schedule") << u"add_precondition_schedule"_s << automated
                                      << allow(true, UndoStrategy::command(u"remove_precondition_schedule"_s));
        // Undoing a removal is a strategy without a command of its own, unlike the add row above,
        // which names the command that reverses it.
        QTest::newRow("remove schedule") << u"remove_charge_schedule"_s << automated
                                         << allow(true, UndoStrategy::readdPrevious());
        QTest::newRow("setting") << u"set_sentry_mode"_s << manual << allow(false, UndoStrategy::restorePrevious());
        QTest::newRow("manual only, manual") << u"honk_horn"_s << manual << allow(false, std::nullopt);
        QTest::newRow("manual only, automated") << u"honk_horn"_s << automated << refuse("manual_only");
        QTest::newRow("wake, automated") << u"wake_up"_s << automated << refuse("manual_only");
        // Names match exactly. A different letter case or a leading space makes the name unknown;
        // it is not folded or trimmed into door_lock.
        QTest::newRow("other letter case") << u"Door_lock"_s << manual << refuse("unknown_command");
        QTest::newRow("padded") << u" door_lock"_s << manual << refuse("unknown_command");
        QTest::newRow("empty") << QString() << manual << refuse("unknown_command");
        QTest::newRow("unknown") << u"open_frunk"_s << automated << refuse("unknown_command");
    }
    void evaluate()
    {
        QFETCH(QString, command);
        QFETCH(Origin, origin);
        QFETCH(PolicyDecision, decision);
        const PolicyDecision got = Policy::evaluate(command, origin);
        QCOMPARE(got, decision);
        // A null refusal is what marks a decision as allowed, so the two accessors must agree in
        // every row.
        QCOMPARE(got.allowed(), decision.refusal() == nullptr);
    }

    // The comparisons in evaluate() depend on this. If equality ignored the undo command, the
    // confirm flag or the reason, wrong decisions would pass there unnoticed.
    void undoStrategiesCompareTheirCommand()
    {
        QCOMPARE(UndoStrategy::command(u"a"_s), UndoStrategy::command(u"a"_s));
        QVERIFY(!(UndoStrategy::command(u"a"_s) == UndoStrategy::command(u"b"_s)));
        QVERIFY(!(UndoStrategy::restorePrevious() == UndoStrategy::readdPrevious()));
        QVERIFY(!(allow(true, std::nullopt) == allow(false, std::nullopt)));
        QVERIFY(!(refuse("blocked") == refuse("manual_only")));
    }

    // A title from the table wins: honk_horn gives "Honk", where the fallback would give "Honk
    // Horn". The fallback turns underscores into spaces, raises the first letter of each word and
    // lowers the rest. An empty word between two underscores is kept, hence the two spaces in
    // "Open  Frunk".
    void titles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::newRow("table") << u"set_temps"_s << u"Set cabin temperature"_s;
        QTest::newRow("table, short") << u"honk_horn"_s << u"Honk"_s;
        QTest::newRow("fallback") << u"set_valet_mode"_s << u"Set Valet Mode"_s;
        QTest::newRow("fallback lowers the rest") << u"TRIGGER_homeLink"_s << u"Trigger Homelink"_s;
        QTest::newRow("one word") << u"boombox"_s << u"Boombox"_s;
        QTest::newRow("doubled underscore") << u"open__frunk"_s << u"Open  Frunk"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void titles()
    {
        QFETCH(QString, command);
        QFETCH(QString, title);
        QCOMPARE(Policy::title(command), title);
    }

    // Manual origin is used because it admits both the automatable and the manual-only names.
    // Those are 18 names against 16 rows here, so the reverse does not hold: some allowed commands
    // have no row.
    void everyCommandOfTheTableIsAllowed()
    {
        for (const CommandRow& row : CommandTable::all())
            QVERIFY2(Policy::evaluate(QString::fromLatin1(row.command), Origin::manual).allowed(), row.command);
        QCOMPARE(CommandTable::all().size(), std::size_t(16));
    }

    // The bounds the car takes, checked the same way for the app's and the command line's
    // parameters and for the JSON a server receives.
    void parametersAreChecked_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QString>("why");
        QTest::newRow("limit in bounds") << u"set_charge_limit"_s << QByteArray(R"({"percent": 50})") << QString();
        QTest::newRow("limit above") << u"set_charge_limit"_s << QByteArray(R"({"percent": 100.5})")
                                     << u"The charge limit must be from 50 to 100 percent."_s;
        // Text is not converted to a number. A wrong type, like the missing value below, gets the
        // same message as a value out of bounds.
        QTest::newRow("limit as text") << u"set_charge_limit"_s << QByteArray(R"({"percent": "80"})")
                                       << u"The charge limit must be from 50 to 100 percent."_s;
        QTest::newRow("amps missing") << u"set_charging_amps"_s << QByteArray("{}")
                                      << u"The charging current must be from 5 to 48 A."_s;
        QTest::newRow("half a degree") << u"set_temps"_s << QByteArray(R"({"driver_temp": 27.5})") << QString();
        QTest::newRow("too cold") << u"set_temps"_s << QByteArray(R"({"driver_temp": 14.5})")
                                  << u"The cabin temperature must be from 15 to 28 \u00b0C."_s;
        QTest::newRow("sentry as a number") << u"set_sentry_mode"_s << QByteArray(R"({"on": 1})")
                                            << u"Sentry mode needs \"on\" set to true or false."_s;
        QTest::newRow("sentry off") << u"set_sentry_mode"_s << QByteArray(R"({"on": false})") << QString();
        QTest::newRow("no parameter") << u"door_lock"_s << QByteArray(R"({"percent": 1})") << QString();
        // The check judges parameters only, so a name without a row passes. Refusing unknown names
        // is left to Policy::evaluate.
        QTest::newRow("unknown command") << u"boombox"_s << QByteArray("{}") << QString();
    }
    void parametersAreChecked()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, params);
        QFETCH(QString, why);
        const auto tree = JSONTree::decode(params);
        QVERIFY(tree);
        // No complaint comes back as nullopt, which value_or turns into the empty string that
        // accepted rows hold in "why".
        QCOMPARE(CommandTable::check(command, *tree).value_or(QString()), why);
        const auto values = Json::decode<std::map<QString, JSONValue>>(params);
        QVERIFY(values);
        QCOMPARE(CommandTable::check(command, *values).value_or(QString()), why);
    }

    // An unknown origin must fail to decode instead of falling back to one of the two, since the
    // origin decides whether confirmation is asked.
    void originWireForm()
    {
        QCOMPARE(Json::encode(std::vector { Origin::manual, Origin::automated }).value(),
            QByteArray(R"(["manual","automated"])"));
        QCOMPARE(Json::decode<std::vector<Origin>>(QByteArray(R"(["automated","manual"])")).value(),
            (std::vector { Origin::automated, Origin::manual }));
        QVERIFY(!Json::decode<Origin>(QByteArray(R"("owner")")).ok());
    }

    // The cabin's bounds stay the table's, in °C; a field in °F shows whole degrees inside
    // them and sends °C on the car's step.
    void cabinTemperatureInTheOwnersUnits_data()
    {
        QTest::addColumn<bool>("fahrenheit");
        QTest::addColumn<double>("shown");
        QTest::addColumn<double>("sent");
        QTest::newRow("°C as it is") << false << 21.0 << 21.0;
        // Values sent are rounded to half degrees: 21.3 lies nearer to 21.5 than to 21.0. Likewise
        // 70 °F is 21.1 °C and goes out as 21.0.
        QTest::newRow("°C onto the step") << false << 21.3 << 21.5;
        QTest::newRow("70 °F") << true << 70.0 << 21.0;
        QTest::newRow("lowest °F") << true << 59.0 << 15.0;
        // 82 °F is 27.8 °C, which rounds to 28.0. The next row's 90 °F is 32.2 °C and is held at
        // the maximum.
        QTest::newRow("highest °F") << true << 82.0 << 28.0;
        QTest::newRow("beyond the car's bounds") << true << 90.0 << 28.0;
    }
    void cabinTemperatureInTheOwnersUnits()
    {
        QFETCH(bool, fahrenheit);
        QFETCH(double, shown);
        QFETCH(double, sent);
        Units units;
        units.temperature = fahrenheit ? Units::Temperature::fahrenheit : Units::Temperature::celsius;
        const CommandParameter& p = *CommandTable::find(QStringLiteral("set_temps"))->parameter;
        const ShownParameter field = CommandTable::shown(p, units);
        if (fahrenheit) {
            // 15 °C is exactly 59 °F, but 28 °C is 82.4 °F, so the upper bound is rounded down to
            // stay inside the car's range.
            QCOMPARE(field.minimum, 59.0);
            QCOMPARE(field.maximum, 82.0);
            QCOMPARE(field.initial, 70.0);
            QCOMPARE(field.suffix, QStringLiteral(" \u00b0F"));
        } else {
            QCOMPARE(field.minimum, p.minimum);
            QCOMPARE(field.maximum, p.maximum);
            QCOMPARE(field.suffix, QStringLiteral(" \u00b0C"));
        }
        QCOMPARE(CommandTable::sent(p, units, shown), sent);
        // Whatever the field sends must pass the table's own check, including 15.0 and 28.0, so
        // both bounds count as valid.
        QVERIFY(!CommandTable::check(
            QStringLiteral("set_temps"), CommandTable::params(p, JSONValue(CommandTable::sent(p, units, shown)))));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPolicy)
#include "tst_policy.moc"
