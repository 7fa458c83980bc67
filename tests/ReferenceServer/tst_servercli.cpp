#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "Faults.h"
#include "ServerOptions.h"
#include "TestSupport.h"

using TestSupport::binary;
using TestSupport::spinUntil;

namespace {
// Starts nimbo-server and waits for the lines it prints once it listens.
struct Running {
    QProcess process;
    QByteArray out;

    explicit Running(const QStringList& args)
    {
        process.start(binary(QStringLiteral("nimbo-server")), args);
        spinUntil([this] {
            out += process.readAllStandardOutput();
            return (out.contains("Listening on") && out.endsWith('\n')) || process.state() == QProcess::NotRunning;
        });
    }
    ~Running()
    {
        process.kill();
        process.waitForFinished();
    }
    QUrl base() const
    {
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("Listening on "))
                return QUrl(QString::fromUtf8(line.mid(13)));
        return {};
    }
};

int status(const QUrl& base, const QByteArray& token)
{
    QNetworkAccessManager http;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/nimbo/api/connection"))));
    request.setRawHeader("authorization", "Bearer " + token);
    QNetworkReply* reply = http.get(request);
    spinUntil([reply] { return reply->isFinished(); });
    reply->deleteLater();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
} // namespace

class TestServerCli : public QObject {
    Q_OBJECT

private slots:
    void helpListsOptionsAndFaults()
    {
        const auto r = TestSupport::run(binary(QStringLiteral("nimbo-server")), { QStringLiteral("--help") });
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith("Usage: nimbo-server"));
        // The layout of every Nimbo program's help, which manual pages are made from.
        QVERIFY(r.out.contains("\nOptions:\n  -h, --help "));
        for (const FaultInfo& f : allFaults())
            QVERIFY2(r.out.contains(f.name), f.name);
    }

    void badOptionsAreRefusedClearly_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("mentions");
        QTest::newRow("port too big") << QStringList { QStringLiteral("--port"), QStringLiteral("70000") }
                                      << QByteArray("--port");
        QTest::newRow("port missing") << QStringList { QStringLiteral("--port") } << QByteArray("needs a value");
        QTest::newRow("speed zero") << QStringList { QStringLiteral("--speed=0") } << QByteArray("--speed");
        QTest::newRow("too many cars") << QStringList { QStringLiteral("--vehicles"), QStringLiteral("10") }
                                       << QByteArray("--vehicles");
        QTest::newRow("unknown fault") << QStringList { QStringLiteral("--fault"), QStringLiteral("gremlins") }
                                       << QByteArray("gremlins");
        QTest::newRow("fault path") << QStringList { QStringLiteral("--fault"), QStringLiteral("slow@state") }
                                    << QByteArray("begin with");
        QTest::newRow("account") << QStringList { QStringLiteral("--account"), QStringLiteral("maybe") }
                                 << QByteArray("--account");
        QTest::newRow("unknown option") << QStringList { QStringLiteral("--colour") } << QByteArray("--colour");
    }
    void badOptionsAreRefusedClearly()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, mentions);
        QVERIFY(!ServerCommandLine::parse(args).ok());
        const auto r = TestSupport::run(binary(QStringLiteral("nimbo-server")), args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith("nimbo-server: "));
        QVERIFY2(r.err.contains(mentions), r.err.constData());
    }

    void optionsAreRead()
    {
        const auto options = ServerCommandLine::parse({ QStringLiteral("--port=8123"), QStringLiteral("--seed"),
            QStringLiteral("42"), QStringLiteral("--speed"), QStringLiteral("2.5"), QStringLiteral("--vehicles=3"),
            QStringLiteral("--fault"), QStringLiteral("slow"), QStringLiteral("--fault"),
            QStringLiteral("billing@/vehicle"), QStringLiteral("--account"), QStringLiteral("fresh") });
        QVERIFY(options.ok());
        QCOMPARE(options->port, quint16(8123));
        QCOMPARE(options->seed, std::uint64_t(42));
        QCOMPARE(options->speed, 2.5);
        QCOMPARE(options->vehicles, 3);
        QCOMPARE(options->faults, (QStringList { QStringLiteral("slow"), QStringLiteral("billing@/vehicle") }));
        QVERIFY(options->account == AccountStage::fresh);
    }

    void printsPortAndTokenAtStart()
    {
        Running server({ QStringLiteral("--port"), QStringLiteral("0") });
        QVERIFY(server.base().port() > 0);
        const qsizetype at = server.out.indexOf("Device token: ");
        QVERIFY(at >= 0);
        const QByteArray token = server.out.mid(at + 14).trimmed();
        QCOMPARE(status(server.base(), token), 200);
        QCOMPARE(status(server.base(), token + "0"), 401);
    }

    void writesTheTokenToAPrivateFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("token"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("stale token that is longer than the new one will be, by quite a lot of characters\n");
            old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        }
        Running server({ QStringLiteral("--token-file"), path });
        QVERIFY(server.base().port() > 0);
        QVERIFY(!server.out.contains("Device token"));
        QFile file(path);
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray token = file.readAll().trimmed();
        QVERIFY(token.startsWith("nimbo_") && !token.contains(' '));
        QCOMPARE(status(server.base(), token), 200);
    }

    // What is already at the token file's path is never written into: another user's file
    // (who could read the token), a link or a folder is refused.
    void refusesATokenFileThatIsNotItsOwn_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a link") << QStringLiteral("link");
        QTest::newRow("a folder") << QStringLiteral("folder");
        if (::geteuid() == 0)
            QTest::newRow("another user's file") << QStringLiteral("foreign");
    }
    void refusesATokenFileThatIsNotItsOwn()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("token"));
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        QFile(target).open(QIODevice::WriteOnly);
        if (what == u"link")
            QVERIFY(QFile::link(target, path));
        else if (what == u"folder")
            QVERIFY(QDir().mkpath(path));
        else {
            QFile foreign(path);
            QVERIFY(foreign.open(QIODevice::WriteOnly));
            foreign.close();
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        const auto r = TestSupport::run(
            binary(QStringLiteral("nimbo-server")), { QStringLiteral("--port"), QStringLiteral("0"),
                                                        QStringLiteral("--token-file"), path });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("not a file of yours"), r.err.constData());
        QCOMPARE(QFile(target).size(), 0);
    }

    void refusesAPortInUse()
    {
        Running first({});
        const auto r = TestSupport::run(
            binary(QStringLiteral("nimbo-server")), { QStringLiteral("--port"), QString::number(first.base().port()) });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Cannot listen on 127.0.0.1"), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_servercli.moc"
