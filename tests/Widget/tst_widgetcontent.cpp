#include "NimboWidget/EntryContent.h"
#include "NimboWidget/Provider.h"

#include "Foundation/SettingsStore.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace NimboWidget;

namespace {

// Tuesday 2025-12-16 10:00:00 UTC; the tests run in UTC.
const Date now = Date::fromUnixSeconds(1765879200);
const QLocale english(QLocale::English, QLocale::UnitedStates);

WidgetSnapshot stored(std::optional<double> soc, Mood mood = Mood::parked)
{
    return { soc, 241.7, mood, true, QStringLiteral("Blue"), now - 300 };
}

QStringList lines(const EntryContent& c)
{
    QStringList out;
    for (const DetailLine& line : c.details)
        out << QString::number(static_cast<int>(line.kind)) + u':' + line.text;
    return out;
}

const QString title = QString::number(static_cast<int>(DetailLine::Kind::title)) + u':';
const QString plain = QString::number(static_cast<int>(DetailLine::Kind::plain)) + u':';
const QString quiet = QString::number(static_cast<int>(DetailLine::Kind::quiet)) + u':';
const QString accent = QString::number(static_cast<int>(DetailLine::Kind::accent)) + u':';

} // namespace

class TestWidgetContent : public QObject {
    Q_OBJECT

private slots:
    void emptySnapshot()
    {
        const Entry entry { now, WidgetSnapshot::empty() };
        const EntryContent small = content(entry, Family::small, now, english);
        QCOMPARE(small.ringLevel, 0.0);
        QCOMPARE(small.ringMood, Mood::asleep);
        QCOMPARE(small.batteryNumber, QStringLiteral("\u2014"));
        QCOMPARE(small.moodLine, QStringLiteral("ASLEEP"));
        QVERIFY(!small.moodLineIsAlert);
        QVERIFY(small.details.empty());
        QCOMPARE(lines(content(entry, Family::medium, now, english)),
            (QStringList { title + QStringLiteral("Nimbo"), plain + QStringLiteral("No reading yet") }));
    }

    void reading_data()
    {
        QTest::addColumn<WidgetSnapshot>("snap");
        QTest::addColumn<QString>("number");
        QTest::addColumn<double>("level");
        QTest::addColumn<QStringList>("details");
        const QString readLine = plain + QStringLiteral("Read 5 minutes ago");
        QTest::newRow("full") << stored(83.6) << QStringLiteral("83") << 0.836
                              << QStringList { title + QStringLiteral("Blue"), plain + QStringLiteral("241 mi range"),
                                     quiet + QStringLiteral("Locked"), readLine };
        WidgetSnapshot s = stored(std::nullopt);
        s.rangeMi = 120.9;
        s.locked = false;
        s.name = std::nullopt;
        QTest::newRow("range without charge")
            << s << QStringLiteral("\u2014") << 0.0
            << QStringList { title + QStringLiteral("Nimbo"), plain + QStringLiteral("120 mi range"),
                   plain + QStringLiteral("No reading yet"), accent + QStringLiteral("Unlocked") };
        s = stored(83.6);
        s.units = Units { Units::Distance::kilometers, Units::Temperature::celsius, Units::Pressure::bar, false };
        QTest::newRow("the car measures in kilometres")
            << s << QStringLiteral("83") << 0.836
            << QStringList { title + QStringLiteral("Blue"), plain + QStringLiteral("388 km range"),
                   quiet + QStringLiteral("Locked"), readLine };
        s = stored(0.4);
        s.rangeMi = std::nullopt;
        s.locked = std::nullopt;
        QTest::newRow("nearly empty, lock unknown")
            << s << QStringLiteral("0") << 0.004 << QStringList { title + QStringLiteral("Blue"), readLine };
        s = stored(std::numeric_limits<double>::infinity());
        s.rangeMi = 1e300;
        QTest::newRow("values no integer holds")
            << s << QStringLiteral("\u2014") << 0.0
            << QStringList { title + QStringLiteral("Blue"), quiet + QStringLiteral("Locked"), readLine };
    }
    void reading()
    {
        QFETCH(WidgetSnapshot, snap);
        QFETCH(QString, number);
        QFETCH(double, level);
        QFETCH(QStringList, details);
        const Entry entry { now, snap };
        const EntryContent medium = content(entry, Family::medium, now, english);
        QCOMPARE(medium.batteryNumber, number);
        QCOMPARE(medium.ringLevel, level);
        QCOMPARE(lines(medium), details);
        // The small family shows the same ring and number, and nothing else.
        const EntryContent small = content(entry, Family::small, now, english);
        QCOMPARE(small.batteryNumber, number);
        QVERIFY(small.details.empty());
    }

    void moodLine_data()
    {
        QTest::addColumn<Mood>("mood");
        QTest::addColumn<QString>("line");
        QTest::newRow("asleep") << Mood::asleep << QStringLiteral("ASLEEP");
        QTest::newRow("parked") << Mood::parked << QStringLiteral("PARKED");
        QTest::newRow("charging") << Mood::charging << QStringLiteral("CHARGING");
        QTest::newRow("driving") << Mood::driving << QStringLiteral("DRIVING");
        QTest::newRow("alert") << Mood::alert << QStringLiteral("NEEDS YOU");
    }
    void moodLine()
    {
        QFETCH(Mood, mood);
        QFETCH(QString, line);
        const EntryContent c = content({ now, stored(50, mood) }, Family::small, now, english);
        QCOMPARE(c.moodLine, line);
        QCOMPARE(c.ringMood, mood);
        QCOMPARE(c.moodLineIsAlert, mood == Mood::alert);
    }

    void readLine_data()
    {
        QTest::addColumn<double>("ago");
        QTest::addColumn<QString>("line");
        QTest::newRow("this instant") << 0.0 << QStringLiteral("Read now");
        QTest::newRow("under half a second") << 0.4 << QStringLiteral("Read now");
        QTest::newRow("seconds") << 20.0 << QStringLiteral("Read 20 seconds ago");
        QTest::newRow("a minute") << 60.0 << QStringLiteral("Read 1 minute ago");
        QTest::newRow("90 s rounds up") << 90.0 << QStringLiteral("Read 2 minutes ago");
        QTest::newRow("5 min") << 300.0 << QStringLiteral("Read 5 minutes ago");
        QTest::newRow("1 h 29 min") << 5340.0 << QStringLiteral("Read 1 hour ago");
        QTest::newRow("1 h 30 min") << 5400.0 << QStringLiteral("Read 2 hours ago");
        QTest::newRow("19 h, yesterday evening") << 19 * 3600.0 << QStringLiteral("Read 19 hours ago");
        QTest::newRow("25 h") << 25 * 3600.0 << QStringLiteral("Read yesterday");
        QTest::newRow("38 h, two days back") << 38 * 3600.0 << QStringLiteral("Read 2 days ago");
        QTest::newRow("6 days") << 6 * 86400.0 << QStringLiteral("Read 6 days ago");
        QTest::newRow("two months") << 61 * 86400.0 << QStringLiteral("Read 2 months ago");
        QTest::newRow("future") << -300.0 << QStringLiteral("Read in 5 minutes");
    }
    void readLine()
    {
        QFETCH(double, ago);
        QFETCH(QString, line);
        WidgetSnapshot s = stored(80);
        s.updatedAt = now - ago;
        const EntryContent c = content({ now, s }, Family::medium, now, english);
        QCOMPARE(c.details.back().text, line);
    }

    void readLineSpeaksTheLocale()
    {
        WidgetSnapshot s = stored(80);
        s.updatedAt = now - 25 * 3600;
        const EntryContent c = content({ now, s }, Family::medium, now, QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(c.details.back().text, QStringLiteral("Read gestern"));
    }

    void providerWithNothingStored()
    {
        QTemporaryDir dir;
        const FileSettingsStore store(dir.filePath(QStringLiteral("suite.conf")));
        const Provider provider([] { return now; }, [&store] { return WidgetSnapshot::load(store); });
        const Entry empty { now, WidgetSnapshot::empty() };
        for (Family family : supportedFamilies) {
            const TimelineContext context { family, false };
            QCOMPARE(provider.placeholder(context), empty);
            QCOMPARE(provider.snapshot(context), empty);
            const Timeline<Entry> timeline = provider.timeline(context);
            QCOMPARE(timeline.entries, std::vector<Entry> { empty });
            QCOMPARE(timeline.policy, ReloadPolicy::never);
        }
    }

    void providerReadsTheLatestSnapshotEachTime()
    {
        QTemporaryDir dir;
        FileSettingsStore store(dir.filePath(QStringLiteral("suite.conf")));
        Date clock = now;
        const Provider provider([&clock] { return clock; }, [&store] { return WidgetSnapshot::load(store); });
        const WidgetSnapshot first = stored(80);
        first.save(store);
        QCOMPARE(provider.timeline({}).entries, std::vector<Entry> { (Entry { now, first }) });

        const WidgetSnapshot second = stored(79, Mood::alert);
        second.save(store);
        clock = now + 60;
        QCOMPARE(provider.snapshot({}), (Entry { now + 60, second }));
        QCOMPARE(provider.timeline({}).entries, std::vector<Entry> { (Entry { now + 60, second }) });
        // The placeholder never reads the store.
        QCOMPARE(provider.placeholder({}).snap, WidgetSnapshot::empty());

        store.setValue(WidgetSnapshot::key, QByteArray("not json"));
        QCOMPARE(provider.timeline({}).entries.front().snap, WidgetSnapshot::empty());
    }

    void configuration()
    {
        QCOMPARE(kind, QStringLiteral("NimboWidget"));
        QCOMPARE(displayName, QStringLiteral("Nimbo"));
        QCOMPARE(description, QStringLiteral("Battery and state, at a glance."));
        QCOMPARE(supportedFamilies.size(), std::size_t(2));
        QCOMPARE(supportedFamilies[0], Family::small);
    }
};

QTEST_GUILESS_MAIN(TestWidgetContent)
#include "tst_widgetcontent.moc"
