#include "Client/DeviceToken.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>

// The keychain lookup must give nothing, and soon, wherever there is no keychain: CI
// machines have no session bus at all.
class DeviceTokenTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        qunsetenv("NIMBO_DEVICE_TOKEN");
        qunsetenv("NIMBO_KEYCHAIN_SERVICE");
    }

    void environmentOverridesTheKeychain()
    {
        qputenv("NIMBO_DEVICE_TOKEN", "tok-123");
        QCOMPARE(DeviceToken::read(), std::optional<QString>(QStringLiteral("tok-123")));
        // The environment is read anew on every call.
        qputenv("NIMBO_DEVICE_TOKEN", "tok-456");
        QCOMPARE(DeviceToken::read(), std::optional<QString>(QStringLiteral("tok-456")));
    }

    // The keychain is asked once; again only once the token is forgotten. A token that
    // is not there is not kept, so one stored later is found.
    void theKeychainIsReadOnce()
    {
        std::atomic<int> lookups = 0;
        std::optional<QString> stored;
        TokenCache cache([&]() -> std::optional<QString> {
            ++lookups;
            return stored;
        });
        QCOMPARE(cache.get(), std::nullopt);
        stored = QStringLiteral("tok-1");
        QCOMPARE(cache.get(), stored);
        QCOMPARE(cache.get(), stored);
        QCOMPARE(lookups.load(), 2);
        stored = QStringLiteral("tok-2");
        cache.forget();
        QCOMPARE(cache.get(), std::optional<QString>(QStringLiteral("tok-2")));
        cache.keep(QStringLiteral("tok-3"));
        QCOMPARE(cache.get(), std::optional<QString>(QStringLiteral("tok-3")));
        QCOMPARE(lookups.load(), 3);
    }

    // A prefetch reads on another thread; a read meanwhile waits for it instead of asking
    // the keychain a second time.
    void aPrefetchReadsOffTheCallersThread()
    {
        std::atomic<int> lookups = 0;
        std::atomic<bool> elsewhere = false;
        std::promise<void> open;
        const std::shared_future<void> opened = open.get_future().share();
        const auto caller = std::this_thread::get_id();
        TokenCache cache([&]() -> std::optional<QString> {
            ++lookups;
            elsewhere = std::this_thread::get_id() != caller;
            opened.wait();
            return QStringLiteral("tok");
        });
        cache.prefetch();
        cache.prefetch();
        open.set_value();
        QCOMPARE(cache.get(), std::optional<QString>(QStringLiteral("tok")));
        QCOMPARE(lookups.load(), 1);
        QVERIFY(elsewhere);
    }

    void serviceNameIsASetting()
    {
        QCOMPARE(DeviceToken::serviceName(), QStringLiteral("app.nimbo.device"));
        qputenv("NIMBO_KEYCHAIN_SERVICE", "com.example.other");
        QCOMPARE(DeviceToken::serviceName(), QStringLiteral("com.example.other"));
        qputenv("NIMBO_KEYCHAIN_SERVICE", "");
        QCOMPARE(DeviceToken::serviceName(), DeviceToken::defaultServiceName());
    }

    void noKeychainGivesNothingQuickly_data()
    {
        QTest::addColumn<QByteArray>("busAddress");
        QTest::addColumn<bool>("runtimeBus");
        // An empty token variable means unset, so the keychain is asked in each case.
        QTest::newRow("no bus at all") << QByteArray() << false;
        QTest::newRow("bus address to nowhere") << QByteArray("unix:path=/nonexistent/nimbo-bus") << false;
        QTest::newRow("dead runtime bus socket") << QByteArray() << true;
    }

    void noKeychainGivesNothingQuickly()
    {
        QFETCH(QByteArray, busAddress);
        QFETCH(bool, runtimeBus);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        if (runtimeBus) {
            QFile stale(runtime.filePath(QStringLiteral("bus")));
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        qputenv("NIMBO_DEVICE_TOKEN", "");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qunsetenv("DISPLAY");
        if (busAddress.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(DeviceToken::read(), std::nullopt);
        QVERIFY2(timer.elapsed() < 3000, "the lookup waited for a keychain that is not there");
    }

    // A session bus without any Secret Service on it, as on a headless desktop.
    void busWithoutSecretServiceGivesNothing()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath(QStringLiteral("bus"));
        // An empty service directory: nothing can be activated.
        QFile config(dir.filePath(QStringLiteral("session.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                           "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                           "<servicedir>%2</servicedir>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(socket, dir.path())
                .toUtf8());
        config.close();
        QProcess bus;
        bus.start(daemon, { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork") });
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);

        qputenv("NIMBO_DEVICE_TOKEN", "");
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + socket.toLocal8Bit());
        QElapsedTimer timer;
        timer.start();
        const auto token = DeviceToken::read();
        const qint64 elapsed = timer.elapsed();
        bus.kill();
        bus.waitForFinished();
        QCOMPARE(token, std::nullopt);
        QVERIFY2(elapsed < 3000, "the lookup waited for a Secret Service that is not there");
    }
};

QTEST_GUILESS_MAIN(DeviceTokenTest)
#include "tst_devicetoken.moc"
