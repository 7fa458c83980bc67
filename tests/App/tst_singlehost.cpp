// One host per config folder: the lock, the second app start that raises the first
// one's window, and `nimbo run` refusing while the app runs.
#include "SingleInstance.h"

#include "Host/HostLock.h"

#include "TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

class TestSingleHost : public QObject {
    Q_OBJECT

private slots:
    void lockIsHeldByOneHostPerFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("config"));
        HostLock first(folder);
        QVERIFY(first.tryLock());
        HostLock second(folder);
        QVERIFY(!second.tryLock());

        QTemporaryDir other;
        HostLock elsewhere(other.path());
        QVERIFY(elsewhere.tryLock());

        first.unlock();
        QVERIFY(second.tryLock());
    }

    void socketNamesFollowTheFolder()
    {
        QCOMPARE(HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo")),
            HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo")));
        QVERIFY(HostLock::socketName(QStringLiteral("/home/a/.config/Nimbo"))
            != HostLock::socketName(QStringLiteral("/home/b/.config/Nimbo")));
    }

    void secondStartRaisesTheFirstWindow()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Outcome::first);
        QSignalSpy raise(&first, &SingleInstance::raiseRequested);

        SingleInstance second(dir.path());
        QCOMPARE(second.claim(), SingleInstance::Outcome::raisedOther);
        QVERIFY(raise.wait(5000));
    }

    void aLockWithoutAnAppIsAnotherHost()
    {
        QTemporaryDir dir;
        HostLock run(dir.path());
        QVERIFY(run.tryLock());
        SingleInstance app(dir.path());
        QCOMPARE(app.claim(), SingleInstance::Outcome::otherHost);
    }

    void nimboRunRefusesWhileAHostRuns()
    {
        QTemporaryDir dir;
        HostLock app(dir.path());
        QVERIFY(app.tryLock());
        const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("run"), QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9") }, {}, 30s,
            { QStringLiteral("NIMBO_CONFIG_DIR=") + dir.path(), QStringLiteral("NIMBO_DATA_DIR=") + dir.path() });
        QCOMPARE(run.exitCode, 1);
        const QString said = QString::fromUtf8(run.err).trimmed();
        QVERIFY2(said.startsWith(u"nimbo run: A Nimbo host already runs for"), qPrintable(said));
        QCOMPARE(said.count(u'\n'), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleHost)
#include "tst_singlehost.moc"
