// One host per config folder: the lock, the second app start that raises the first
// one's window, and `nimbo run` refusing while the app runs.
#include "SingleInstance.h"

#include "Host/HostLock.h"

#include "TestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

class TestSingleHost : public QObject {
    Q_OBJECT

private slots:
    // Two HostLock objects exclude each other even inside one process, so this test needs no child
    // process.
    void lockIsHeldByOneHostPerFolder()
    {
        QTemporaryDir dir;
        // Nothing here creates the subfolder, so the first tryLock() has to succeed for a folder
        // that does not exist yet.
        const QString folder = dir.filePath(QStringLiteral("config"));
        HostLock first(folder);
        QVERIFY(first.tryLock());
        HostLock second(folder);
        QVERIFY(!second.tryLock());

        QTemporaryDir other;
        HostLock elsewhere(other.path());
        QVERIFY(elsewhere.tryLock());

        // A refused HostLock stays usable: the same object succeeds once the holder lets go.
        first.unlock();
        QVERIFY(second.tryLock());
    }

    // A second start finds the first through this name, so equal paths must give equal names and
    // different paths different ones. The folders need not exist.
    void socketNamesFollowTheFolder()
    {
        QCOMPARE(HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo")),
            HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo")));
        QVERIFY(HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo"))
            != HostLock::socketName(QStringLiteral("/home/b/.config/Nimbo")));
    }

    // The socket lives where no other user can create it first: the owner's runtime
    // folder, or the private one made when there is none; never a shared folder itself.
    void socketLivesInAPrivateFolder()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
        QVERIFY(HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo")).startsWith(u"/run/user/1000/nimbo-app-"));
        qunsetenv("XDG_RUNTIME_DIR");
        const QString fallback = HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo"));
        QVERIFY2(fallback.startsWith(QDir::tempPath() + QStringLiteral("/runtime-")), qPrintable(fallback));
        QCOMPARE(QFileInfo(QFileInfo(fallback).path()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup), QFile::Permissions());
        if (!saved.isEmpty())
            qputenv("XDG_RUNTIME_DIR", saved);
    }

    void secondStartRaisesTheFirstWindow()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Outcome::first);
        first.listen();
        // The spy has to exist before the second claim, and wait() below runs the event loop in
        // which the first instance can answer it.
        QSignalSpy raise(&first, &SingleInstance::raiseRequested);

        SingleInstance second(dir.path());
        QCOMPARE(second.claim(), SingleInstance::Outcome::raisedOther);
        QVERIFY(raise.wait(5000));
    }

    // The first app listens only once its window has painted; a second app started in
    // between waits for it rather than taking it for another host.
    void secondStartWaitsForTheFirstToListen()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Outcome::first);
        QSignalSpy raise(&first, &SingleInstance::raiseRequested);

        // A real process is needed here: its wait has to overlap with this thread's event loop,
        // which fires the timer that calls listen().
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), dir.path());
        env.insert(QStringLiteral("NIMBO_DATA_DIR"), dir.path());
        second.setProcessEnvironment(env);
        second.start(TestSupport::binary(QStringLiteral("nimbo-app")), {});
        QVERIFY(second.waitForStarted());
        // With first as the context object, the timer is dropped if a failed check returns early
        // and destroys it.
        QTimer::singleShot(500, &first, [&first] { first.listen(); });

        QVERIFY2(raise.wait(20000), second.readAllStandardError().constData());
        // It may have ended while the raise was awaited.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // Handing over to the running app counts as success, so the exit code is 0.
        QCOMPARE(second.exitCode(), 0);
    }

    // `nimbo run` never listens: the app says so at once rather than waiting for it.
    void aLockOfNimboRunIsAnotherHost()
    {
        QTemporaryDir dir;
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), dir.path());
        env.insert(QStringLiteral("NIMBO_DATA_DIR"), dir.path());
        env.insert(QStringLiteral("NIMBO_DEVICE_TOKEN"), QStringLiteral("test-token"));
        run.setProcessEnvironment(env);
        run.start(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("run"), QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9") });
        QVERIFY(run.waitForStarted());
        // This lock is never taken. It polls holder() until the child owns the folder; claiming
        // earlier could win the lock and give Outcome::first.
        const HostLock lock(dir.path());
        QTRY_COMPARE_WITH_TIMEOUT(lock.holder(), QStringLiteral("nimbo"), 20000);

        SingleInstance app(dir.path());
        QCOMPARE(app.claim(), SingleInstance::Outcome::otherHost);
        run.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(run.state(), QProcess::NotRunning, 20000);
    }

    void nimboRunRefusesWhileAHostRuns()
    {
        QTemporaryDir dir;
        HostLock app(dir.path());
        QVERIFY(app.tryLock());
        // The child gets the folder locked above as its config folder, so the refusal comes from
        // that lock.
        const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("run"), QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9") }, {}, 30s,
            { QStringLiteral("NIMBO_CONFIG_DIR=") + dir.path(), QStringLiteral("NIMBO_DATA_DIR=") + dir.path() });
        QCOMPARE(run.exitCode, 1);
        const QString said = QString::fromUtf8(run.err).trimmed();
        QVERIFY2(said.startsWith(u"nimbo run: A Nimbo host already runs for"), qPrintable(said));
        // trimmed() has removed the final line break, so zero remaining breaks means the refusal
        // is a single line.
        QCOMPARE(said.count(u'\n'), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleHost)
#include "tst_singlehost.moc"
