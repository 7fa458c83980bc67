#include "CarStore/WidgetSnapshot.h"
#include "Foundation/SettingsStore.h"
#include "Stats/CarStats.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const Date t0 = Date::fromUnixSeconds(1765880000.25);
}

class TestWidgetSnapshot : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    FileSettingsStore store() const
    {
        return FileSettingsStore(m_dir.filePath(WidgetSnapshot::suite + QStringLiteral(".conf")));
    }

private slots:
    void init() { QFile::remove(store().path()); }

    void encodesOnlyWhatIsKnown()
    {
        QCOMPARE(
            Json::encode(WidgetSnapshot::empty()).value(), QByteArray(R"({"mood":"asleep","updatedAt":-63114076800})"));
        const WidgetSnapshot full { 83.6, 241.7, Mood::alert, false, QStringLiteral("Blue"), Date { 787572800.25 } };
        QCOMPARE(Json::encode(full).value(),
            QByteArray(
                R"({"soc":83.6,"rangeMi":241.7,"mood":"alert","locked":false,"name":"Blue","updatedAt":787572800.25})"));
    }

    void fromStatistics()
    {
        CarStats s;
        s.readAt = t0;
        s.locked = Stat<bool>(false, t0, StatSource::vehicleData);
        s.name = Unavailable::invalid(QStringLiteral("vehicle_state.vehicle_name"));
        const WidgetSnapshot none = WidgetSnapshot::from(s, CarState::online);
        QCOMPARE(none, (WidgetSnapshot { std::nullopt, std::nullopt, Mood::alert, false, std::nullopt, t0, s.units }));

        s.battery = Stat<double>(83.6, t0 - 5, StatSource::vehicleData);
        s.range = Stat<double>(241.7, t0 - 5, StatSource::vehicleData);
        s.locked = Stat<bool>(true, t0, StatSource::vehicleData);
        s.name = Stat<QString>(QStringLiteral("Blue"), t0, StatSource::vehicleData);
        // The car's own units travel with the summary, so the widget measures as the app does.
        s.units.distance = Units::Distance::kilometers;
        QCOMPARE(WidgetSnapshot::from(s, CarState::asleep),
            (WidgetSnapshot { 83.6, 241.7, Mood::asleep, true, QStringLiteral("Blue"), t0, s.units }));
    }

    void savedSnapshotLoadsBackFromTheFile()
    {
        QVERIFY(m_dir.isValid());
        FileSettingsStore file = store();
        QVERIFY(!WidgetSnapshot::load(file));
        const WidgetSnapshot snap { 83.6, 241.7, Mood::charging, true, QStringLiteral("Blåbær"),
            Date { 787572800.123456789 } };
        snap.save(file);
        QVERIFY(QFile::exists(file.path()));
        // A second store on the same file, as the widget would open it.
        const FileSettingsStore reader(file.path());
        QCOMPARE(WidgetSnapshot::load(reader), std::optional<WidgetSnapshot>(snap));

        const WidgetSnapshot newer { std::nullopt, std::nullopt, Mood::asleep, std::nullopt, std::nullopt,
            Date { 787572900 } };
        newer.save(file);
        QCOMPARE(WidgetSnapshot::load(reader), std::optional<WidgetSnapshot>(newer));
    }

    void unreadableSnapshotsLoadAsNothing_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("not JSON") << QVariant(QByteArray("{\"mood\":"));
        QTest::newRow("no date") << QVariant(QByteArray(R"({"mood":"parked"})"));
        QTest::newRow("unknown mood") << QVariant(QByteArray(R"({"mood":"sleepy","updatedAt":1})"));
        QTest::newRow("soc as text") << QVariant(QByteArray(R"({"soc":"80","mood":"parked","updatedAt":1})"));
        QTest::newRow("not data") << QVariant(QStringLiteral(R"({"mood":"parked","updatedAt":1})"));
        QTest::newRow("array") << QVariant(QByteArray("[]"));
    }
    void unreadableSnapshotsLoadAsNothing()
    {
        QFETCH(QVariant, stored);
        FileSettingsStore file = store();
        file.setValue(WidgetSnapshot::key, stored);
        QVERIFY(!WidgetSnapshot::load(file));
        // Reading never repairs or removes what is there.
        QCOMPARE(file.value(WidgetSnapshot::key), stored);
    }

    void nullMeansAbsent()
    {
        FileSettingsStore file = store();
        file.setValue(WidgetSnapshot::key,
            QByteArray(R"({"soc":null,"locked":null,"mood":"parked","updatedAt":12.5,"extra":1})"));
        QCOMPARE(WidgetSnapshot::load(file),
            std::optional<WidgetSnapshot>(WidgetSnapshot {
                std::nullopt, std::nullopt, Mood::parked, std::nullopt, std::nullopt, Date { 12.5 } }));
    }

    void sharedSuiteLivesInTheConfigFolder()
    {
        qputenv("NIMBO_CONFIG_DIR", m_dir.path().toUtf8());
        QVERIFY(!WidgetSnapshot::suite.isEmpty());
        QVERIFY(!WidgetSnapshot::load());
        const WidgetSnapshot snap { 50, std::nullopt, Mood::parked, std::nullopt, std::nullopt, Date { 1 } };
        snap.save();
        QVERIFY(QFile::exists(m_dir.filePath(WidgetSnapshot::suite + QStringLiteral(".conf"))));
        QCOMPARE(WidgetSnapshot::load(), std::optional<WidgetSnapshot>(snap));
        qunsetenv("NIMBO_CONFIG_DIR");
    }
};

QTEST_GUILESS_MAIN(TestWidgetSnapshot)
#include "tst_widgetsnapshot.moc"
