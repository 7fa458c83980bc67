/*
 * Checks the value types that describe a car: single readings with their time and source, the
 * reasons a reading is missing, age texts, the mood derived from a whole set of readings, display
 * units, and the small enums and structs. Larger tables come in pairs, where a _data slot fills
 * the columns and Qt Test runs the slot of the same name once per row. The other slots assert
 * directly. Readings are built around one fixed time and formatted with explicit locales where
 * separators matter, so results depend on neither the clock nor the machine's settings.
 */
#include "Stats/Age.h"
#include "Stats/CarStats.h"
#include "Foundation/JSONTree.h"

#include <QSet>
#include <QTest>

#include <cmath>

namespace {

// A fixed reference time. Ages and later readings are made by adding seconds to it, never by
// asking the clock.
const Date t0 = Date::fromUnixSeconds(1765880000);
const QLocale us(QLocale::English, QLocale::UnitedStates);

// Wraps a bare value as a reading taken at t0. Readings made this way share time and source, so in
// the mood rows only the values can make a difference.
template<class T> Stat<T> v(T value)
{
    return Stat<T>(std::move(value), t0, StatSource::vehicleData);
}

// A parked car: everything closed and locked, not charging.
CarStats parked()
{
    // Fields not set here, such as battery and climateOn, keep their defaults. The mood rows start
    // from this state and change one or two fields, so a new condition in mood() that parked cars
    // fail would show up in many rows at once.
    CarStats s;
    s.shift = v(Shift::park);
    s.charging = v(ChargingState::complete);
    s.locked = v(true);
    s.doors = v(Openings {});
    s.windows = v(Openings {});
    s.frunkOpen = v(false);
    s.trunkOpen = v(false);
    return s;
}

} // namespace

class TestCarStats : public QObject {
    Q_OBJECT

private slots:
    // The rules of newer(), in order: a value beats a missing one whichever side it is on, then
    // the later time wins, and on a tie the object it is called on is kept.
    void newerPrefersValuesThenLaterTimes()
    {
        const Stat<double> early(80, t0, StatSource::vehicleData);
        const Stat<double> late(75, t0 + 1, StatSource::vehicleData);
        // Same time as early but another value and source, so the comparison below shows which
        // side a tie keeps.
        const Stat<double> same(70, t0, StatSource::telemetry);
        const Stat<double> missing = Unavailable::notReported(QStringLiteral("charge_state.battery_level"));
        const Stat<double> invalid = Unavailable::invalid(QStringLiteral("x"));
        QCOMPARE(early.newer(late), late);
        QCOMPARE(late.newer(early), late);
        QCOMPARE(early.newer(same), early);
        QCOMPARE(missing.newer(early), early);
        QCOMPARE(early.newer(missing), early);
        // With no value on either side the receiver stays, so its reason is not replaced by the
        // other one. The next line checks the same with the sides swapped.
        QCOMPARE(missing.newer(invalid), missing);
        QCOMPARE(invalid.newer(missing), invalid);
    }

    // map() changes the value and carries time and source along: 2.5 per second becomes 9000 per
    // hour, still stamped t0 and telemetry.
    void mapKeepsProvenance()
    {
        const Stat<double> rate(2.5, t0, StatSource::telemetry);
        QCOMPARE(rate.map([](double h) { return h * 3600; }), Stat<double>(9000, t0, StatSource::telemetry));
        const Stat<double> na = Unavailable::notApplicable(QStringLiteral("Not charging"));
        // Comparing results alone could not tell whether the function ran on a reading without a
        // value, so the flag records it.
        bool called = false;
        QCOMPARE(na.map([&](double h) {
            called = true;
            return h;
        }),
            na);
        QVERIFY(!called);
        // The mapped type may differ from the source type, here double to QString.
        const Stat<QString> text = rate.map([](double h) { return QString::number(h); });
        QCOMPARE(text.value(), std::optional<QString>(QStringLiteral("2.5")));
    }

    void unavailableTextsAndFields_data()
    {
        QTest::addColumn<Unavailable>("reason");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("not reported") << Unavailable::notReported(QStringLiteral("charge_state.battery_level"))
                                      << QStringLiteral("Not reported") << QStringLiteral("charge_state.battery_level");
        QTest::newRow("invalid") << Unavailable::invalid(QStringLiteral("vehicle_state.ft"))
                                 << QStringLiteral("Car sent no valid value") << QStringLiteral("vehicle_state.ft");
        // For this case the given string is the text itself and there is no field to name, so
        // field() is empty. The scope row below does the opposite and puts its argument into both.
        QTest::newRow("not applicable") << Unavailable::notApplicable(QStringLiteral("This car has no Sentry Mode"))
                                        << QStringLiteral("This car has no Sentry Mode") << QString();
        QTest::newRow("scope") << Unavailable::missingScope(QStringLiteral("vehicle_location"))
                               << QStringLiteral("Needs vehicle_location permission")
                               << QStringLiteral("vehicle_location");
    }
    void unavailableTextsAndFields()
    {
        QFETCH(Unavailable, reason);
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(reason.text(), text);
        QCOMPARE(reason.field(), field);
    }

    // The same text under two different cases must stay two entries, while the exact repeat
    // collapses: three inserted, two kept. Equality and hash therefore both have to take the case
    // into account.
    void unavailableIsHashedByCaseAndText()
    {
        const QSet<Unavailable> set { Unavailable::notReported(QStringLiteral("a")),
            Unavailable::invalid(QStringLiteral("a")), Unavailable::notReported(QStringLiteral("a")) };
        QCOMPARE(set.size(), 2);
        QVERIFY(!(Unavailable::notReported(QStringLiteral("a")) == Unavailable::invalid(QStringLiteral("a"))));
        QCOMPARE(fromRaw<StatSource>("telemetry"), std::optional<StatSource>(StatSource::telemetry));
        // Raw names match by exact case, and an unknown one gives an empty optional rather than
        // some default.
        QVERIFY(!fromRaw<StatSource>("Telemetry"));
    }

    // The rows sit on the edges between units. Under 45 s is "just now"; minutes are rounded,
    // while hours and days are cut off.
    void ageText_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("44.9 s") << 44.9 << QStringLiteral("just now");
        QTest::newRow("45 s") << 45.0 << QStringLiteral("1 min ago");
        QTest::newRow("89 s") << 89.0 << QStringLiteral("1 min ago");
        // 90 / 60 = 1.5 rounds up to 2, while 89 / 60 = 1.48 above stays at 1.
        QTest::newRow("90 s") << 90.0 << QStringLiteral("2 min ago");
        // 3599 / 60 = 59.98 rounds to 60, so "60 min ago" is a valid text just before the switch
        // to hours at 3600.
        QTest::newRow("3599 s") << 3599.0 << QStringLiteral("60 min ago");
        QTest::newRow("1 h") << 3600.0 << QStringLiteral("1 h ago");
        // 86399 / 3600 = 23.99 is cut to 23, so "24 h ago" does not appear before the day limit.
        QTest::newRow("just under a day") << 86399.0 << QStringLiteral("23 h ago");
        QTest::newRow("1 d") << 86400.0 << QStringLiteral("1 d ago");
        QTest::newRow("12 d") << 12.5 * 86400 << QStringLiteral("12 d ago");
        QTest::newRow("future") << -5.0 << QStringLiteral("just now");
        // NaN makes every ordered comparison false, so a chain of "less than" tests would fall
        // through to its last branch. It has to end at "just now" all the same.
        QTest::newRow("nan") << std::nan("") << QStringLiteral("just now");
    }
    void ageText()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        QCOMPARE(Age::text(t0, t0 + elapsed), text);
    }

    void ageOfTheDistantPastStaysANumber()
    {
        QVERIFY(Age::text(Date::distantPast(), t0).endsWith(QStringLiteral(" d ago")));
        // A count that overflowed and wrapped would still end in " d ago"; the leading minus sign
        // gives it away.
        QVERIFY(!Age::text(Date::distantPast(), t0).startsWith(u'-'));
    }

    // Fixes the precedence of moods: driving, then charging, then alert for anything unlocked or
    // open, and only then asleep or parked according to the car's state. Each row stores a copy of
    // s, so changing s afterwards leaves earlier rows alone.
    void mood_data()
    {
        QTest::addColumn<CarStats>("stats");
        QTest::addColumn<CarState>("state");
        QTest::addColumn<Mood>("mood");
        CarStats s = parked();
        QTest::newRow("parked online") << s << CarState::online << Mood::parked;
        // Any state but online shows a closed, locked car as asleep, the unknown state included.
        // newRow() copies the tag, so the temporary string may end with the statement.
        for (CarState state : { CarState::asleep, CarState::offline, CarState::unknown })
            QTest::newRow(("parked " + std::string(rawValue(state))).c_str()) << s << state << Mood::asleep;
        s.shift = v(Shift::drive);
        s.charging = v(ChargingState::charging);
        QTest::newRow("driving beats charging") << s << CarState::online << Mood::driving;
        s = parked();
        // Starting counts as charging already, and it wins over both the open lock and the asleep
        // state.
        s.charging = v(ChargingState::starting);
        s.locked = v(false);
        QTest::newRow("charging beats unlocked") << s << CarState::asleep << Mood::charging;
        s = parked();
        // An unreported gear must not count as driving, nor hide the unlocked alert.
        s.shift = Unavailable::notReported(QStringLiteral("drive_state"));
        s.locked = v(false);
        QTest::newRow("unlocked") << s << CarState::online << Mood::alert;
        s = parked();
        s.doors = v(Openings { false, false, false, true });
        // An open door is an alert even while the car is asleep.
        QTest::newRow("door open") << s << CarState::asleep << Mood::alert;
        s = parked();
        s.frunkOpen = v(true);
        QTest::newRow("frunk open") << s << CarState::online << Mood::alert;
        s = parked();
        s.trunkOpen = v(true);
        QTest::newRow("trunk open") << s << CarState::online << Mood::alert;
        s = parked();
        // Open windows and running climate leave the mood at parked, unlike doors, frunk and
        // trunk.
        s.windows = v(Openings { true, true, true, true });
        s.climateOn = v(true);
        QTest::newRow("window open is fine") << s << CarState::online << Mood::parked;
        // With no readings at all, a missing lock state is not taken for unlocked, so the mood
        // follows the state alone.
        QTest::newRow("nothing known") << CarStats {} << CarState::online << Mood::parked;
        QTest::newRow("nothing known, asleep") << CarStats {} << CarState::asleep << Mood::asleep;
    }
    void mood()
    {
        QFETCH(CarStats, stats);
        QFETCH(CarState, state);
        QFETCH(Mood, mood);
        QCOMPARE(stats.mood(state), mood);
    }

    void levelAndAudit()
    {
        CarStats s;
        QVERIFY(!s.level());
        s.battery = v(83.6);
        // The battery reading is a percentage and level() a fraction: 83.6 / 100 = 0.836. Without
        // a battery reading it is empty, as checked above.
        QCOMPARE(*s.level(), 0.836);

        const auto audit = s.audited();
        // The audit has a fixed length and order, and the checks below go by index. Adding or
        // moving an entry means updating the count and the indexes here.
        QCOMPARE(audit.size(), std::size_t(26));
        QCOMPARE(audit[1].path, QStringLiteral("charge_state.battery_level"));
        // An entry whose reading has a value carries no reason; the unset sentry_mode entry at the
        // end carries one.
        QVERIFY(!audit[1].reason);
        QCOMPARE(audit[21].path, QStringLiteral("drive_state.latitude/longitude"));
        QCOMPARE(audit[25].path, QStringLiteral("vehicle_state.sentry_mode"));
        QVERIFY(audit[25].reason);
    }

    void units_data()
    {
        QTest::addColumn<QByteArray>("gui");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<Units>("units");
        using U = Units;
        const QLocale de(QLocale::German, QLocale::Germany);
        const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
        QTest::newRow("absent, US") << QByteArray() << us
                                    << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi, false };
        // Miles, Fahrenheit and psi come only with the US measurement system, so the UK locale
        // gets kilometers here.
        QTest::newRow("absent, UK") << QByteArray() << gb
                                    << U { U::Distance::kilometers, U::Temperature::celsius, U::Pressure::bar, false };
        // Countries on the US system whatever the language.
        QTest::newRow("absent, Liberia") << QByteArray() << QLocale(QStringLiteral("en_LR"))
                                         << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi,
                                                false };
        QTest::newRow("absent, Cherokee in the US")
            << QByteArray() << QLocale(QStringLiteral("chr_US"))
            << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi, false };
        QTest::newRow("absent, Spanish in the US")
            << QByteArray() << QLocale(QStringLiteral("es_US"))
            << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi, false };
        QTest::newRow("absent, English in Canada")
            << QByteArray() << QLocale(QStringLiteral("en_CA"))
            << U { U::Distance::kilometers, U::Temperature::celsius, U::Pressure::bar, false };
        // Each setting differs from the US default, so a setting that was ignored would show. The
        // last flag is true only for "Ideal".
        QTest::newRow("all set") << QByteArray(
            R"({"gui_distance_units":"km/hr","gui_temperature_units":"C","gui_tirepressure_units":"kPa","gui_range_display":"Ideal"})")
                                 << us
                                 << U { U::Distance::kilometers, U::Temperature::celsius, U::Pressure::kPa, true };
        QTest::newRow("all set, metric") << QByteArray(
            R"({"gui_distance_units":"mi/hr","gui_temperature_units":"F","gui_tirepressure_units":"Psi","gui_range_display":"Rated"})")
                                         << de
                                         << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi,
                                                false };
        // Pressure names match whatever their case, unlike the other settings in the next row.
        // Fields absent from the object still come from the locale.
        QTest::newRow("pressure upper case")
            << QByteArray(R"({"gui_tirepressure_units":"BAR"})") << us
            << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::bar, false };
        // A lenient match would give kilometers, Celsius and true; the expected US values and
        // false show that each of these strings was passed over.
        QTest::newRow("exact matches only")
            << QByteArray(R"({"gui_distance_units":"KM/HR","gui_temperature_units":"c","gui_range_display":"ideal"})")
            << us << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi, false };
        QTest::newRow("wrong types") << QByteArray(
            R"({"gui_distance_units":1,"gui_temperature_units":null,"gui_range_display":true})")
                                     << de
                                     << U { U::Distance::kilometers, U::Temperature::celsius, U::Pressure::bar, false };
        // Valid JSON of the wrong shape behaves like absent settings.
        QTest::newRow("not an object") << QByteArray("[]") << us
                                       << U { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi, false };
    }
    void units()
    {
        QFETCH(QByteArray, gui);
        QFETCH(QLocale, locale);
        QFETCH(Units, units);
        // An empty column stands for no settings at all, which fromGui() takes as a null pointer.
        if (gui.isEmpty()) {
            QCOMPARE(Units::fromGui(nullptr, locale), units);
        } else {
            const JSONTree tree = JSONTree::decode(gui).value();
            QCOMPARE(Units::fromGui(&tree, locale), units);
        }
    }

    void formatting()
    {
        using U = Units;
        const U metric { U::Distance::kilometers, U::Temperature::celsius, U::Pressure::bar, false };
        const U imperial { U::Distance::miles, U::Temperature::fahrenheit, U::Pressure::psi, false };
        const U kpa { U::Distance::miles, U::Temperature::celsius, U::Pressure::kPa, false };
        const QLocale de(QLocale::German, QLocale::Germany);

        // Distances go in as miles: 620.5 × 1.609344 = 998.598, shown as 998.6. The locale decides
        // the separators, and the unit text stays the same.
        QCOMPARE(metric.formatDistance(620.5, 1, us), QStringLiteral("998.6 km"));
        QCOMPARE(metric.formatDistance(1000, 1, us), QStringLiteral("1,609.3 km"));
        QCOMPARE(metric.formatDistance(1000, 0, de), QStringLiteral("1.609 km"));
        QCOMPARE(imperial.formatDistance(241.75, 2, de), QStringLiteral("241,75 mi"));
        QCOMPARE(imperial.formatDistance(241.7, 0, us), QStringLiteral("242 mi"));
        // A price per mile is a price per km where distances show in km.
        QCOMPARE(imperial.perDistance(0.16), 0.16);
        QCOMPARE(imperial.perDistanceLabel(), QStringLiteral("per mile"));
        // Prices convert the opposite way to distances: a kilometer is shorter than a mile, so the
        // price is divided by 1.609344.
        QCOMPARE(metric.perDistance(1.609344), 1.0);
        QCOMPARE(metric.perDistanceLabel(), QStringLiteral("per km"));

        // Temperatures go in as Celsius: 21.5 × 1.8 + 32 = 70.7, shown as 71.
        QCOMPARE(imperial.formatTemperature(21.5), QStringLiteral("71°F"));
        QCOMPARE(metric.formatTemperature(21.5), QStringLiteral("22°C"));
        // Halves round away from zero, so -0.5 gives -1 and not a "-0". In Fahrenheit the same
        // input is 31.1 and shows as 31.
        QCOMPARE(metric.formatTemperature(-0.5), QStringLiteral("-1°C"));
        QCOMPARE(imperial.formatTemperature(-0.5), QStringLiteral("31°F"));

        // Pressures go in as bar: 2.9 × 14.504 = 42.06. psi and kPa show whole numbers, bar keeps
        // one decimal and so needs the locale's separator.
        QCOMPARE(imperial.formatPressure(2.9), QStringLiteral("42 psi"));
        QCOMPARE(imperial.formatPressure(2.0), QStringLiteral("29 psi"));
        QCOMPARE(metric.formatPressure(2.9, us), QStringLiteral("2.9 bar"));
        QCOMPARE(metric.formatPressure(2.9, de), QStringLiteral("2,9 bar"));
        QCOMPARE(kpa.formatPressure(2.9), QStringLiteral("290 kPa"));
        QCOMPARE(kpa.pressureValue(2.0), 200.0);
        QCOMPARE(kpa.pressureLabel(), QStringLiteral("kPa"));
        QCOMPARE(imperial.pressureLabel(), QStringLiteral("psi"));
    }

    void valueTypes()
    {
        // The fourth member is the passenger rear door, the same position the "door open" mood row
        // uses.
        const Openings rear { false, false, false, true };
        QVERIFY(rear.anyOpen());
        QCOMPARE(rear.openNames(), QStringList { QStringLiteral("passenger rear") });
        QVERIFY(!Openings {}.anyOpen());
        QVERIFY(Openings {}.openNames().isEmpty());

        // An update is pending only with both a status and a version that is not blank. Blank
        // includes the no-break space and tab in the next check, and then the label falls back to
        // "Up to date".
        QVERIFY(!(SoftwareUpdate { QStringLiteral("available"), QStringLiteral("   ") }.pending()));
        QCOMPARE((SoftwareUpdate { QStringLiteral("available"), QStringLiteral("\u00a0\t") }.label()),
            QStringLiteral("Up to date"));
        QVERIFY(!(SoftwareUpdate { QString(), QStringLiteral("24.8.1") }.pending()));
        const SoftwareUpdate ready { QStringLiteral("ready_to_go"), QStringLiteral("  24.8.1 ") };
        QVERIFY(ready.pending());
        // The label trims the version and turns the underscores of the status into spaces.
        QCOMPARE(ready.label(), QStringLiteral("24.8.1 · ready to go"));

        QCOMPARE(label(ChargingState::disconnected), QStringLiteral("Unplugged"));
        QVERIFY(isActive(ChargingState::starting));
        // A cable without power counts as plugged in but not as active charging, so the two
        // questions need separate answers.
        QVERIFY(!isActive(ChargingState::noPower));
        QVERIFY(pluggedIn(ChargingState::noPower));
        QVERIFY(!pluggedIn(ChargingState::disconnected));
        // Neutral counts as moving, since the car is out of park.
        QVERIFY(moving(Shift::neutral));
        QVERIFY(!moving(Shift::park));

        const Tires t { 2.9, 2.8, 2.7, 2.6 };
        QCOMPARE(t.all()[2].first, QStringLiteral("Rear left"));
        // The encoded key order is fixed as fl, fr, rl, rr. Decoding accepts any order but needs
        // all four keys, so a missing tire is an error and not a zero.
        QCOMPARE(Json::encode(t).value(), QByteArray(R"({"fl":2.9,"fr":2.8,"rl":2.7,"rr":2.6})"));
        QVERIFY(!Json::decode<Tires>(QByteArray(R"({"fl":2.9,"fr":2.8,"rl":2.7})")).ok());
        QCOMPARE(Json::decode<Tires>(QByteArray(R"({"rr":2.6,"rl":2.7,"fr":2.8,"fl":2.9})")).value(), t);
    }
};

QTEST_GUILESS_MAIN(TestCarStats)
#include "tst_carstats.moc"
