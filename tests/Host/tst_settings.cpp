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
        QTest::newRow("currency in small letters") << "currency"
                                                   << " eur "
                                                   << "EUR";
        QTest::newRow("currency that is no code") << "currency"
                                                  << "XYZ"
                                                  << "";
        QTest::newRow("currency no longer in use") << "currency"
                                                   << "DEM"
                                                   << "";
        QTest::newRow("currency as a symbol") << "currency"
                                              << "€"
                                              << "";
        QTest::newRow("gas price per gallon named") << "gasPrice"
                                                    << "4.59/gal"
                                                    << "4.59";
        QTest::newRow("gas price per litre") << "gasPrice"
                                             << "1.85 / l"
                                             << "1.85/L";
        QTest::newRow("gas price per litre in words") << "gasPrice"
                                                      << "1.85 per litre"
                                                      << "1.85/L";
        QTest::newRow("gas price with a decimal comma") << "gasPrice"
                                                        << "1,85/L"
                                                        << "";
        QTest::newRow("gas price per barrel") << "gasPrice"
                                              << "90/bbl"
                                              << "";
        QTest::newRow("gas price per litre zero") << "gasPrice"
                                                  << "0/L"
                                                  << "";
        QTest::newRow("mpg named") << "mpg"
                                   << "28 MPG"
                                   << "28";
        QTest::newRow("litres per 100 km") << "mpg"
                                           << "6.5 l / 100 km"
                                           << "6.5 L/100km";
        QTest::newRow("litres per km") << "mpg"
                                       << "6.5 L/km"
                                       << "";
        QTest::newRow("litres per 100 km negative") << "mpg"
                                                    << "-6.5 L/100km"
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

    // The kit computes per gallon and in MPG whatever form the owner chose; a value stored
    // before litres were offered keeps its meaning.
    void fuelConvertsToGallons_data()
    {
        QTest::addColumn<QString>("gasPrice");
        QTest::addColumn<QString>("mpg");
        QTest::addColumn<double>("perGallon");
        QTest::addColumn<double>("milesPerGallon");
        QTest::newRow("stored as of old") << "4"
                                          << "30" << 4.0 << 30.0;
        QTest::newRow("per litre, L/100km") << "1/L"
                                            << "10 L/100km" << 3.785411784 << 23.521458;
        QTest::newRow("a thrifty car") << "2/L"
                                       << "4.7 L/100km" << 7.570823568 << 50.045654;
    }
    void fuelConvertsToGallons()
    {
        QFETCH(QString, gasPrice);
        QFETCH(QString, mpg);
        QFETCH(double, perGallon);
        QFETCH(double, milesPerGallon);
        MemorySettingsStore store;
        store.setValue(QStringLiteral("host/gasPrice"), gasPrice);
        store.setValue(QStringLiteral("host/mpg"), mpg);
        HostSettings settings(store);
        QVERIFY(qAbs(*settings.gasPricePerGallon() - perGallon) < 1e-9);
        QVERIFY2(qAbs(*settings.mpg() - milesPerGallon) < 1e-5, qPrintable(QString::number(*settings.mpg())));
    }

    void currencyFollowsTheMonetaryLocale()
    {
        MemorySettingsStore store;
        HostSettings settings(store);
        const QByteArray all = qgetenv("LC_ALL");
        const QByteArray monetary = qgetenv("LC_MONETARY");
        qunsetenv("LC_ALL");
        qputenv("LC_MONETARY", "de_DE.UTF-8");
        QCOMPARE(settings.currency(), QStringLiteral("EUR"));
        // The first rate keeps the currency it was given in, whatever the locale says later.
        QVERIFY(settings.set(QStringLiteral("homeRate"), QStringLiteral("0.3")).ok());
        qputenv("LC_MONETARY", "en_GB.UTF-8");
        QCOMPARE(settings.currency(), QStringLiteral("EUR"));
        QVERIFY(settings.set(QStringLiteral("currency"), QStringLiteral("chf")).ok());
        QCOMPARE(settings.currency(), QStringLiteral("CHF"));
        // A code edited by hand into nonsense reads as unset.
        store.setValue(QStringLiteral("host/currency"), QStringLiteral("Euro"));
        QCOMPARE(settings.currency(), QStringLiteral("USD"));

        // Rates stored before there was a currency were dollars, and stay dollars.
        MemorySettingsStore older;
        older.setValue(QStringLiteral("host/gasPrice"), QStringLiteral("4.59"));
        HostSettings olderSettings(older);
        QCOMPARE(olderSettings.currency(), QStringLiteral("USD"));
        QVERIFY(olderSettings.set(QStringLiteral("homeRate"), QStringLiteral("0.3")).ok());
        QCOMPARE(older.value(QStringLiteral("host/currency")).toString(), QStringLiteral("USD"));
        MemorySettingsStore fresh;
        HostSettings freshSettings(fresh);
        QCOMPARE(freshSettings.currency(), QStringLiteral("GBP"));
        for (const auto& [name, value] : { std::pair { "LC_MONETARY", monetary }, std::pair { "LC_ALL", all } })
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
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
        auto currency = TestSupport::run(nimbo,
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("currency"), QStringLiteral("Euro") },
            {}, std::chrono::seconds(20), env);
        QCOMPARE(currency.exitCode, 2);
        QVERIFY2(currency.err.contains("ISO 4217"), currency.err.constData());
        auto litres = TestSupport::run(nimbo,
            { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("gasPrice"), QStringLiteral("1.9/L") },
            {}, std::chrono::seconds(20), env);
        QCOMPARE(litres.exitCode, 0);
        auto read
            = TestSupport::run(nimbo, { QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("gasPrice") },
                {}, std::chrono::seconds(20), env);
        QCOMPARE(read.out.trimmed(), QByteArray("1.9/L"));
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
