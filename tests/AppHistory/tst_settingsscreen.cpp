#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Design/Buttons.h"
#include "Foundation/SettingsStore.h"
#include "Host/Autostart.h"
#include "SettingsScreen.h"
#include "Stats/CarStats.h"
#include "TestSupport.h"

// The Settings screen over the app's real settings file, checked against `nimbo settings`.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QStringList env() const
    {
        return { QStringLiteral("NIMBO_CONFIG_DIR=") + m_dir.path(),
            QStringLiteral("XDG_CONFIG_HOME=") + m_dir.path() };
    }
    TestSupport::Run nimbo(const QStringList& args) const
    {
        return TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            QStringList { QStringLiteral("settings") } + args, {}, std::chrono::seconds(60), env());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath(QStringLiteral("app.conf")));
        qputenv("NIMBO_CONFIG_DIR", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    }

    void screenWritesWhatTheCommandLineReads_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("read");
        QTest::newRow("server") << "server"
                                << " https://nimbo.example.com "
                                << "https://nimbo.example.com";
        QTest::newRow("home") << "home"
                              << "37.5, -122.25"
                              << "37.5,-122.25";
        QTest::newRow("home rate") << "homeRate"
                                   << "0.31"
                                   << "0.31";
        QTest::newRow("gas price") << "gasPrice"
                                   << "4.59"
                                   << "4.59";
        QTest::newRow("fuel economy") << "mpg"
                                      << "28"
                                      << "28";
    }
    void screenWritesWhatTheCommandLineReads()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, read);
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        QSignalSpy changed(&screen, &SettingsScreen::settingChanged);
        screen.field(key)->setText(typed);
        emit screen.field(key)->editingFinished();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(screen.problem(key), QString());
        QCOMPARE(screen.field(key)->text(), read);
        const auto got = nimbo({ QStringLiteral("get"), key });
        QCOMPARE(got.exitCode, 0);
        QCOMPARE(QString::fromUtf8(got.out).trimmed(), read);

        // Emptying the field forgets the setting.
        screen.field(key)->clear();
        QVERIFY(screen.apply(key));
        QCOMPARE(nimbo({ QStringLiteral("get"), key }).out, QByteArray());
    }

    void commandLineWritesWhatTheScreenShows()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        screen.show();
        QVERIFY(screen.field(QStringLiteral("gasPrice"))->text().isEmpty());
        QCOMPARE(nimbo({ QStringLiteral("set"), QStringLiteral("gasPrice"), QStringLiteral("5.25") }).exitCode, 0);
        QCOMPARE(nimbo({ QStringLiteral("set"), QStringLiteral("palette"), QStringLiteral("ember") }).exitCode, 0);
        screen.hide();
        screen.show(); // showing the screen again reads the store afresh
        QCOMPARE(screen.field(QStringLiteral("gasPrice"))->text(), QStringLiteral("5.25"));
        QCOMPARE(screen.paletteBox()->currentData().toString(), QStringLiteral("ember"));
    }

    // The sentence under the field is the one `nimbo settings set` prints, and the stored
    // value is untouched.
    void refusedValueShowsTheCommandLinesSentence_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::newRow("remote plain http server") << "server"
                                                  << "http://nimbo.example.com";
        QTest::newRow("home out of range") << "home"
                                           << "91,0";
        QTest::newRow("zero rate") << "homeRate"
                                   << "0";
        QTest::newRow("gas price as words") << "gasPrice"
                                            << "cheap";
        QTest::newRow("infinite mpg") << "mpg"
                                      << "inf";
    }
    void refusedValueShowsTheCommandLinesSentence()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        screen.show();
        const auto cli = nimbo({ QStringLiteral("set"), key, typed });
        QCOMPARE(cli.exitCode, 2);
        const QString sentence = QString::fromUtf8(cli.err).trimmed().remove(QStringLiteral("nimbo settings: "));
        QVERIFY(!sentence.isEmpty());

        QSignalSpy changed(&screen, &SettingsScreen::settingChanged);
        screen.field(key)->setText(typed);
        QVERIFY(!screen.apply(key));
        QCOMPARE(screen.problem(key), sentence);
        QCOMPARE(screen.field(key)->text(), typed); // kept for correcting
        QCOMPARE(changed.count(), 0);
        QCOMPARE(nimbo({ QStringLiteral("get"), key }).out, QByteArray());

        // A good value clears the sentence.
        const QString good = key == u"server" ? QStringLiteral("https://nimbo.example.com")
            : key == u"home"                  ? QStringLiteral("1,2")
                                              : QStringLiteral("3");
        screen.field(key)->setText(good);
        QVERIFY(screen.apply(key));
        QCOMPARE(screen.problem(key), QString());
    }

    void usesTheCarsPositionForHome()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        screen.show();
        QVERIFY(!screen.useCarPositionButton()->isVisible());
        CarStats stats;
        stats.location
            = Stat<Coord>(Coord { 52.52, 13.405 }, Date::fromUnixSeconds(1'800'000'000), StatSource::vehicleData);
        screen.setNewestStats(stats);
        QVERIFY(screen.useCarPositionButton()->isVisible());
        QVERIFY(!screen.useCarPositionButton()->accessibleName().isEmpty());
        screen.useCarPositionButton()->click();
        QCOMPARE(QString::fromUtf8(nimbo({ QStringLiteral("get"), QStringLiteral("home") }).out).trimmed(),
            QStringLiteral("52.52,13.405"));
        screen.setNewestStats(CarStats {});
        QVERIFY(!screen.useCarPositionButton()->isVisible());
    }

    void paletteIsStoredAndPreviewed()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        screen.resize(480, 900);
        screen.show();
        QSignalSpy chosen(&screen, &SettingsScreen::paletteChanged);
        const QImage before = screen.palettePreview()->grab().toImage();
        screen.paletteBox()->setCurrentIndex(screen.paletteBox()->findData(QStringLiteral("ember")));
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().value<Palette>(), Palette::ember);
        QCOMPARE(QString::fromUtf8(nimbo({ QStringLiteral("get"), QStringLiteral("palette") }).out).trimmed(),
            QStringLiteral("ember"));
        // The preview is drawn in the chosen palette's canvas colour.
        const QImage after = screen.palettePreview()->grab().toImage();
        QCOMPARE(before.pixelColor(1, 1), colors(Palette::nimbo).canvas);
        QCOMPARE(after.pixelColor(1, 1), colors(Palette::ember).canvas);
    }

    void reduceMotionFollowsTheDesktopUnlessSet()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        QCOMPARE(screen.reduceMotionBox()->currentIndex(), 0);
        QSignalSpy told(&screen, &SettingsScreen::reduceMotionChanged);
        screen.reduceMotionBox()->setCurrentIndex(1);
        QCOMPARE(store->value(QStringLiteral("reduceMotion")), QVariant(true));
        screen.reduceMotionBox()->setCurrentIndex(2);
        QCOMPARE(store->value(QStringLiteral("reduceMotion")).toBool(), false);
        screen.reduceMotionBox()->setCurrentIndex(0);
        QVERIFY(!store->value(QStringLiteral("reduceMotion")).isValid());
        QCOMPARE(told.count(), 3);
        QCOMPARE(told.last().first().value<std::optional<bool>>(), std::nullopt);
    }

    void startAtLoginWritesTheAutostartEntry()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        screen.setAutostartCommand({ QStringLiteral("/opt/nimbo/bin/nimbo-app") });
        QVERIFY(!screen.startAtLoginBox()->isChecked());
        screen.startAtLoginBox()->setChecked(true);
        QVERIFY(Autostart::isEnabled());
        QFile entry(Autostart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("/opt/nimbo/bin/nimbo-app"));
        screen.startAtLoginBox()->setChecked(false);
        QVERIFY(!Autostart::isEnabled());
    }

    void startAtLoginThatCannotBeWrittenSaysWhy()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        screen.show();
        screen.setAutostartCommand({ QStringLiteral("nimbo-app"), QStringLiteral("bad\x01") });
        screen.startAtLoginBox()->setChecked(true);
        QVERIFY(!Autostart::isEnabled());
        QVERIFY(!screen.startAtLoginBox()->isChecked());
        const QString why
            = Autostart::entryText({ QStringLiteral("nimbo-app"), QStringLiteral("bad\x01") }).error().message;
        QVERIFY(!why.isEmpty());
        QCOMPARE(screen.startAtLoginProblem(), why);
    }

    void everyControlHasAnAccessibleName()
    {
        auto store = FileSettingsStore::app();
        SettingsScreen screen(*store);
        const auto controls = screen.findChildren<QWidget*>();
        int interactive = 0;
        for (QWidget* w : controls) {
            if (!(qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w)))
                continue;
            if (w->parent() && qobject_cast<QLineEdit*>(w->parent()))
                continue; // the line edit's own clear button
            ++interactive;
            QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
        }
        QCOMPARE(interactive, 12);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settingsscreen.moc"
