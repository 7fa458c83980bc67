#include <QTemporaryDir>
#include <QTest>

#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "TestSupport.h"

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void checksValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("https server") << "server"
                                      << "https://nimbo.example.com"
                                      << "https://nimbo.example.com";
        QTest::newRow("loopback http server") << "server"
                                              << "http://127.0.0.1:8080"
                                              << "http://127.0.0.1:8080";
        QTest::newRow("localhost http server") << "server"
                                               << "http://localhost:8080"
                                               << "http://localhost:8080";
        QTest::newRow("remote http server") << "server"
                                            << "http://nimbo.example.com"
                                            << "";
        QTest::newRow("http server on the local network") << "server"
                                                          << "http://192.168.1.20:8080"
                                                          << "";
        QTest::newRow("ftp server") << "server"
                                    << "ftp://nimbo.example.com"
                                    << "";
        QTest::newRow("server with a password") << "server"
                                                << "https://owner:s3cret@nimbo.example.com"
                                                << "";
        QTest::newRow("server with a user") << "server"
                                            << "https://owner@nimbo.example.com"
                                            << "";
        QTest::newRow("no host") << "server"
                                 << "https://"
                                 << "";
        QTest::newRow("home") << "home"
                              << " 37.5, -122.25 "
                              << "37.5,-122.25";
        QTest::newRow("home out of range") << "home"
                                           << "91,0"
                                           << "";
        QTest::newRow("home one number") << "home"
                                         << "37.5"
                                         << "";
        QTest::newRow("rate") << "homeRate"
                              << "0.31"
                              << "0.31";
        // The shortest text that reads back as the same number, not its 17-digit expansion.
        QTest::newRow("gas price keeps its digits") << "gasPrice"
                                                    << "4.59"
                                                    << "4.59";
        QTest::newRow("home keeps its digits") << "home"
                                               << "52.52,13.405"
                                               << "52.52,13.405";
        QTest::newRow("rate zero") << "homeRate"
                                   << "0"
                                   << "";
        QTest::newRow("rate infinite") << "homeRate"
                                       << "inf"
                                       << "";
        QTest::newRow("mpg text") << "mpg"
                                  << "lots"
                                  << "";
        QTest::newRow("palette") << "palette"
                                 << "ember"
                                 << "ember";
        QTest::newRow("palette case") << "palette"
                                      << "Ember"
                                      << "";
        QTest::newRow("unknown key") << "colour"
                                     << "red"
                                     << "";
    }
    void checksValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        MemorySettingsStore store;
        HostSettings settings(store);
        const auto done = settings.set(key, text);
        QCOMPARE(done.ok(), !stored.isEmpty());
        if (done)
            QCOMPARE(settings.text(key), std::optional<QString>(stored));
        else
            QVERIFY(done.error().message.endsWith(u'.'));
    }

    void typedReaders()
    {
        MemorySettingsStore store;
        HostSettings settings(store);
        QVERIFY(!settings.home());
        QVERIFY(settings.set(QStringLiteral("home"), QStringLiteral("37.5,-122.25")).ok());
        QVERIFY(settings.set(QStringLiteral("mpg"), QStringLiteral("28")).ok());
        QCOMPARE(settings.home()->lon, -122.25);
        QCOMPARE(settings.mpg(), std::optional<double>(28));
        // A value edited by hand into something unusable reads as unset.
        store.setValue(QStringLiteral("host/mpg"), QStringLiteral("-3"));
        QVERIFY(!settings.mpg());
    }

    void verbRoundTrip()
    {
        QTemporaryDir dir;
        const QStringList env { QStringLiteral("NIMBO_CONFIG_DIR=") + dir.path() };
        const QString nimbo = TestSupport::binary(QStringLiteral("nimbo"));
        auto set = TestSupport::run(nimbo,
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("gasPrice"), QStringLiteral("4.5") },
            {}, std::chrono::seconds(20), env);
        QCOMPARE(set.exitCode, 0);
        // The settings hold the home's coordinates: the owner's alone.
        QCOMPARE(QFile::permissions(dir.filePath(QStringLiteral("app.conf"))),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        auto bad = TestSupport::run(nimbo,
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("mpg"), QStringLiteral("-1") }, {},
            std::chrono::seconds(20), env);
        QCOMPARE(bad.exitCode, 2);
        QVERIFY(bad.err.contains("positive number"));
        auto all = TestSupport::run(
            nimbo, { QStringLiteral("settings"), QStringLiteral("--json") }, {}, std::chrono::seconds(20), env);
        QCOMPARE(all.exitCode, 0);
        QVERIFY2(all.out.contains("\"gasPrice\":\"4.5\""), all.out.constData());
        QVERIFY(all.out.contains("\"mpg\":null"));
    }

    // A config "folder" below a plain file can be written by nobody, root included.
    void unwritableFolderIsReported()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString config = dir.filePath(QStringLiteral("blocker/Nimbo"));

        FileSettingsStore store(config + QStringLiteral("/app.conf"));
        HostSettings settings(store);
        const auto set = settings.set(QStringLiteral("mpg"), QStringLiteral("28"));
        QVERIFY(!set);
        QVERIFY2(set.error().message.contains(config), qPrintable(set.error().message));

        const QStringList env { QStringLiteral("NIMBO_CONFIG_DIR=") + config };
        const QString nimbo = TestSupport::binary(QStringLiteral("nimbo"));
        auto run = TestSupport::run(nimbo,
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("mpg"), QStringLiteral("28") }, {},
            std::chrono::seconds(20), env);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("couldn't write its settings"), run.err.constData());
        // A value that is refused stays a usage error, whatever the folder.
        auto bad = TestSupport::run(nimbo,
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("mpg"), QStringLiteral("-1") }, {},
            std::chrono::seconds(20), env);
        QCOMPARE(bad.exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
