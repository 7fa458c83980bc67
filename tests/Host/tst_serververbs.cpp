// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "ServerProcess.h"
#include "TestSupport.h"

#include <memory>

using namespace TestSupport;

namespace {
const QStringList allVerbs { QStringLiteral("status"), QStringLiteral("connect"), QStringLiteral("pair"),
    QStringLiteral("select"), QStringLiteral("wake"), QStringLiteral("refresh"), QStringLiteral("watch"),
    QStringLiteral("send"), QStringLiteral("confirm"), QStringLiteral("decline"), QStringLiteral("undo") };
} // namespace

class TestServerVerbs : public QObject {
    Q_OBJECT

    QTemporaryDir config;
    std::unique_ptr<ServerProcess> server;

    Run nimbo(const QStringList& args, const QStringList& env = {})
    {
        QStringList all { QStringLiteral("NIMBO_CONFIG_DIR=") + config.path(),
            QStringLiteral("NIMBO_DATA_DIR=") + config.path() };
        if (server)
            all << QStringLiteral("NIMBO_SERVER=") + server->base
                << QStringLiteral("NIMBO_DEVICE_TOKEN=") + server->token;
        return run(binary(QStringLiteral("nimbo")), args, {}, std::chrono::seconds(60), all + env);
    }

    bool startServer(const QStringList& extra = {})
    {
        server = std::make_unique<ServerProcess>();
        return server->start(extra);
    }

private slots:
    void init() { QVERIFY(config.isValid()); }
    void cleanup()
    {
        server.reset();
        QDir(config.path()).removeRecursively();
        QDir().mkpath(config.path());
    }

    void help_data()
    {
        QTest::addColumn<QString>("verb");
        for (const QString& verb : allVerbs)
            QTest::newRow(qPrintable(verb)) << verb;
    }
    void help()
    {
        QFETCH(QString, verb);
        const Run r = nimbo({ verb, QStringLiteral("--help") }, { QStringLiteral("NIMBO_SERVER=") });
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(QByteArray("Usage: nimbo " + verb.toUtf8())), r.out.constData());
        QVERIFY(r.out.contains("--server"));
        QVERIFY(r.out.contains("--json"));
    }

    // One style for every verb, as manual pages are made from it: a usage line naming the
    // verb, the options with -h/--help, and nothing of Qt's own or of the build folder.
    void everyHelpLooksAlike_data()
    {
        QTest::addColumn<QString>("verb");
        for (const char* verb :
            { "decode", "demo", "run", "history", "settings", "status", "connect", "pair", "select", "wake", "refresh",
                "watch", "send", "confirm", "decline", "undo", "statement", "sessions", "savings", "trends" })
            QTest::newRow(verb) << QString::fromLatin1(verb);
    }
    void everyHelpLooksAlike()
    {
        QFETCH(QString, verb);
        const Run r = nimbo({ verb, QStringLiteral("--help") });
        QCOMPARE(r.exitCode, 0);
        const QString out = QString::fromUtf8(r.out);
        QVERIFY2(out.startsWith(QStringLiteral("Usage: nimbo ") + verb), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\nOptions:\n")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("  -h, --help")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("--help-all")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral(NIMBO_BIN_DIR)), qPrintable(out));
        // Every option is explained in words of its own, not by its name again.
        QVERIFY2(!out.contains(QRegularExpression(QStringLiteral("\\b(\\w+)\\s{2,}\\1\\n"))), qPrintable(out));
    }

    void serverAddressIsChecked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envServer");
        QTest::addColumn<QString>("expected");
        const QString https = QStringLiteral("https");
        QTest::newRow("none") << QStringList { QStringLiteral("status") } << QString() << QStringLiteral("--server");
        QTest::newRow("plain http elsewhere") << QStringList { QStringLiteral("status"), QStringLiteral("--server"),
            QStringLiteral("http://nimbo.example.com") }
                                              << QString() << https;
        QTest::newRow("plain http from the environment")
            << QStringList { QStringLiteral("send"), QStringLiteral("honk_horn") }
            << QStringLiteral("http://192.168.1.20:8080") << https;
        QTest::newRow("not an address") << QStringList { QStringLiteral("watch"), QStringLiteral("--server"),
            QStringLiteral("nimbo") } << QString()
                                        << QStringLiteral("not a web address");
        const QString password = QStringLiteral("user name or password");
        QTest::newRow("password in --server") << QStringList { QStringLiteral("status"), QStringLiteral("--server"),
            QStringLiteral("https://owner:s3cret@nimbo.example.com") }
                                              << QString() << password;
        QTest::newRow("password in the environment")
            << QStringList { QStringLiteral("wake") } << QStringLiteral("http://owner:s3cret@127.0.0.1:8080")
            << password;
        QTest::newRow("password for run") << QStringList { QStringLiteral("run"), QStringLiteral("--server"),
            QStringLiteral("https://owner:s3cret@nimbo.example.com") }
                                          << QString() << password;
    }
    void serverAddressIsChecked()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, envServer);
        QFETCH(QString, expected);
        const Run r = nimbo(args, { QStringLiteral("NIMBO_SERVER=") + envServer });
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(expected), r.err.constData());
        QVERIFY(!r.err.contains("s3cret"));
    }

    void statusOfAReadyAccount()
    {
        QVERIFY2(startServer(), "nimbo-server did not start");
        const Run r = nimbo({ QStringLiteral("status"), QStringLiteral("--json") });
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const JSONTree status = jsonLine(r.out);
        QVERIFY2(
            QStringList({ QStringLiteral("connected"), QStringLiteral("asleep") }).contains(textAt(status, "phase")),
            r.out.constData());
        QCOMPARE(numberAt(status, "stepIndex"), 4.0);
        QCOMPARE(status.find("isSetUp")->boolean(), std::optional<bool>(true));
        QVERIFY(!textAt(status, "progressLine").isEmpty());
        QVERIFY(!textAt(status, "carState").isEmpty());
        QVERIFY(!status.find("problem"));
        if (textAt(status, "phase") == u"connected")
            QVERIFY(status.find("stats") && status.find("stats")->object());

        const Run human = nimbo({ QStringLiteral("status") });
        QCOMPARE(human.exitCode, 0);
        QVERIFY(human.out.startsWith(textAt(status, "progressLine").toUtf8()));
    }

    void statusProblems_data()
    {
        QTest::addColumn<QString>("fault"); // empty: a token the server never issued
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("fix");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("unknown token")
            << QString() << QStringLiteral("error") << QStringLiteral("allowThisMac")
            << QStringLiteral("This computer isn't allowed to talk to Nimbo yet. Nimbo's server said: This "
                              "device token was not issued by this server.")
            << 1;
        QTest::newRow("sign-in expired") << QStringLiteral("login-required") << QStringLiteral("error")
                                         << QStringLiteral("signIn") << QStringLiteral("Tesla sign-in expired.") << 1;
        QTest::newRow("car maker down") << QStringLiteral("unavailable") << QStringLiteral("error")
                                        << QStringLiteral("retryAt")
                                        << QStringLiteral("Tesla or the car didn't answer.") << 1;
        QTest::newRow("slow down") << QStringLiteral("rate-limit") << QStringLiteral("rateLimited") << QString()
                                   << QString() << 0;
    }
    void statusProblems()
    {
        QFETCH(QString, fault);
        QFETCH(QString, phase);
        QFETCH(QString, fix);
        QFETCH(QString, message);
        QFETCH(int, exitCode);
        QVERIFY2(startServer(fault.isEmpty() ? QStringList {} : QStringList { QStringLiteral("--fault"), fault }),
            "nimbo-server did not start");
        const QStringList env
            = fault.isEmpty() ? QStringList { QStringLiteral("NIMBO_DEVICE_TOKEN=not-issued") } : QStringList {};
        const double before = systemNow().unixSeconds();
        const Run r = nimbo({ QStringLiteral("status"), QStringLiteral("--json") }, env);
        QCOMPARE(r.exitCode, exitCode);
        const JSONTree status = jsonLine(r.out);
        QCOMPARE(textAt(status, "phase"), phase);
        if (phase == u"rateLimited") {
            const double retryAt = numberAt(status, "retryAt"); // seconds since 1970, 5 s ahead
            QVERIFY2(retryAt > before && retryAt < before + 60, r.out.constData());
            return;
        }
        const JSONTree* problem = status.find("problem");
        QVERIFY2(problem, r.out.constData());
        QCOMPARE(textAt(*problem, "fix"), fix);
        QCOMPARE(textAt(*problem, "message"), message);
        QVERIFY(!textAt(*problem, "fixTitle").isEmpty());
        if (fix == u"retryAt") {
            QVERIFY(numberAt(*problem, "retryAt") > before);
            QVERIFY(textAt(*problem, "fixTitle").startsWith(u"Try again in "));
        }
    }

    // Text mode tells every statistic with its age and ends with the command that moves things on.
    void textStatusTellsTheNextStep_data()
    {
        QTest::addColumn<QString>("token"); // empty: the one the server issued
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ready") << QString()
                               << QStringList { QStringLiteral("battery"), QStringLiteral("odometerMi"),
                                      QStringLiteral("just now"), QStringLiteral("Run `nimbo ") };
        QTest::newRow("unknown token") << QStringLiteral("not-issued")
                                       << QStringList { QStringLiteral("This computer isn't allowed"),
                                              QStringLiteral("secret-tool store"),
                                              QStringLiteral("NIMBO_DEVICE_TOKEN") };
    }
    void textStatusTellsTheNextStep()
    {
        QFETCH(QString, token);
        QFETCH(QStringList, expected);
        QVERIFY2(startServer(), "nimbo-server did not start");
        QVERIFY(server->admin("POST", QStringLiteral("/admin/car"), R"({"state":"online"})"));
        const Run r = nimbo({ QStringLiteral("status") },
            token.isEmpty() ? QStringList {} : QStringList { QStringLiteral("NIMBO_DEVICE_TOKEN=") + token });
        const QString out = QString::fromUtf8(r.out);
        for (const QString& text : expected)
            QVERIFY2(out.contains(text), qPrintable(text + QStringLiteral(" missing in:\n") + out));
        QVERIFY2(!out.contains(u"Mac"), qPrintable(out));
    }

    void aServerHereThatDoesNotAnswerIsNamed()
    {
        const Run r = nimbo({ QStringLiteral("send"), QStringLiteral("honk_horn"), QStringLiteral("--server"),
                                QStringLiteral("http://127.0.0.1:1") },
            { QStringLiteral("NIMBO_DEVICE_TOKEN=some-token") });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Nimbo's server at http://127.0.0.1:1 is not answering."), r.err.constData());
        QVERIFY(!r.err.contains("internet"));
    }

    void refreshReadsTheCarOnce()
    {
        QVERIFY2(startServer(), "nimbo-server did not start");
        QVERIFY(server->admin("DELETE", QStringLiteral("/admin/requests")));
        const Run r = nimbo({ QStringLiteral("refresh"), QStringLiteral("--json") });
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const auto seen = server->admin("GET", QStringLiteral("/admin/requests"));
        QVERIFY(seen);
        const JSONTree requests = jsonLine(*seen);
        QVERIFY(requests.array());
        int fresh = 0;
        for (const JSONTree& request : *requests.array())
            fresh += textAt(request, "path").endsWith(u"/vehicle") && textAt(request, "query").contains(u"mode=fresh");
        QCOMPARE(fresh, 1);
    }

    void choosingACar()
    {
        QVERIFY2(startServer({ QStringLiteral("--vehicles"), QStringLiteral("2"), QStringLiteral("--account"),
                     QStringLiteral("signed-in") }),
            "nimbo-server did not start");
        const Run status = nimbo({ QStringLiteral("status"), QStringLiteral("--json") });
        QCOMPARE(status.exitCode, 0);
        const JSONTree choosing = jsonLine(status.out);
        QCOMPARE(textAt(choosing, "phase"), QStringLiteral("selectingVehicle"));
        QCOMPARE(numberAt(choosing, "stepIndex"), 2.0);
        const JSONTree::Array* vehicles = choosing.find("vehicles") ? choosing.find("vehicles")->array() : nullptr;
        QVERIFY(vehicles && vehicles->size() == 2);
        const QString vin = textAt(vehicles->front(), "vin");
        QVERIFY(!vin.isEmpty());
        QVERIFY(!textAt(vehicles->front(), "label").isEmpty());
        QVERIFY(!textAt(vehicles->front(), "state").isEmpty());

        const Run unknown = nimbo({ QStringLiteral("select"), QStringLiteral("NOSUCHVIN") });
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY(unknown.err.contains("NOSUCHVIN"));
        QCOMPARE(nimbo({ QStringLiteral("select") }).exitCode, 2);

        // The key is not paired on this account yet: choosing the car leads there.
        const Run chosen = nimbo({ QStringLiteral("select"), vin, QStringLiteral("--json") });
        QVERIFY2(chosen.exitCode == 0, chosen.err.constData());
        QCOMPARE(textAt(jsonLine(chosen.out), "phase"), QStringLiteral("pairingKey"));
    }

    void signingInWithoutABrowser()
    {
        QVERIFY2(startServer({ QStringLiteral("--account"), QStringLiteral("fresh") }), "nimbo-server did not start");
        QCOMPARE(textAt(jsonLine(nimbo({ QStringLiteral("status"), QStringLiteral("--json") }).out), "phase"),
            QStringLiteral("signedOut"));

        QProcess connect;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBO_SERVER"), server->base);
        env.insert(QStringLiteral("NIMBO_DEVICE_TOKEN"), server->token);
        env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), config.path());
        connect.setProcessEnvironment(env);
        connect.start(binary(QStringLiteral("nimbo")),
            { QStringLiteral("connect"), QStringLiteral("--no-browser"), QStringLiteral("--json") });
        QByteArray out;
        QVERIFY(spinUntil([&] {
            out += connect.readAllStandardOutput();
            return out.contains('\n');
        }));
        const QString page = textAt(jsonLine(out.left(out.indexOf('\n'))), "open");
        QVERIFY2(page.startsWith(server->base), out.constData());
        // The owner signs in: opening the page is enough for the reference server.
        QVERIFY(server->admin("GET", QUrl(page).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority)));
        QVERIFY(spinUntil([&] { return connect.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        out += connect.readAllStandardOutput();
        QCOMPARE(connect.exitCode(), 0);
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(textAt(jsonLine(lines.last()), "phase"), QStringLiteral("pairingKey"));
    }

    void sendingCommands()
    {
        QVERIFY2(startServer(), "nimbo-server did not start");
        const Run refused = nimbo({ QStringLiteral("send"), QStringLiteral("door_unlock") });
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.out.isEmpty());
        QCOMPARE(refused.err.trimmed(), QByteArrayLiteral("nimbo send: Nimbo never sends door unlock."));
        QCOMPARE(server->seen(QStringLiteral("POST"), QStringLiteral("/commands")), 0);

        const Run badParam = nimbo({ QStringLiteral("send"), QStringLiteral("set_charge_limit"),
            QStringLiteral("--param"), QStringLiteral("percent") });
        QCOMPARE(badParam.exitCode, 2);
        const Run outOfBounds = nimbo({ QStringLiteral("send"), QStringLiteral("set_charge_limit"),
            QStringLiteral("--param"), QStringLiteral("percent=120") });
        QCOMPARE(outOfBounds.exitCode, 2);
        QVERIFY2(
            outOfBounds.err.contains("The charge limit must be from 50 to 100 percent."), outOfBounds.err.constData());
        QCOMPARE(server->seen(QStringLiteral("POST"), QStringLiteral("/commands")), 0);

        const double before = systemNow().unixSeconds();
        const Run sent = nimbo({ QStringLiteral("send"), QStringLiteral("set_charge_limit"), QStringLiteral("--param"),
            QStringLiteral("percent=80"), QStringLiteral("--reason"), QStringLiteral("road trip"),
            QStringLiteral("--json") });
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
        const JSONTree record = jsonLine(sent.out);
        QCOMPARE(textAt(record, "command"), QStringLiteral("set_charge_limit"));
        QCOMPARE(textAt(record, "reason"), QStringLiteral("road trip"));
        QCOMPARE(textAt(record, "state"), QStringLiteral("scheduled"));
        static const QRegularExpression key(
            QStringLiteral("^mac:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(key.match(textAt(record, "idempotencyKey")).hasMatch(), qPrintable(textAt(record, "idempotencyKey")));
        // Times in seconds since 1970, not the server's milliseconds.
        QVERIFY(std::abs(numberAt(record, "createdAt") - before) < 3600);
        QVERIFY(numberAt(record, "sendAt") > numberAt(record, "createdAt"));
        QCOMPARE(server->seen(QStringLiteral("POST"), QStringLiteral("/commands")), 1);

        const QString id = textAt(record, "id");
        const Run undone = nimbo({ QStringLiteral("undo"), id, QStringLiteral("--json") });
        QVERIFY2(undone.exitCode == 0, undone.err.constData());
        QCOMPARE(textAt(jsonLine(undone.out), "state"), QStringLiteral("undone"));
        const Run again = nimbo({ QStringLiteral("undo"), id });
        QCOMPARE(again.exitCode, 1);
        QCOMPARE(again.err.trimmed(), QByteArrayLiteral("nimbo undo: Nimbo's server said 409."));

        const Run human = nimbo({ QStringLiteral("send"), QStringLiteral("honk_horn") });
        QCOMPARE(human.exitCode, 0);
        QVERIFY2(human.out.startsWith("Honk (honk_horn): scheduled"), human.out.constData());
    }

    void decidingOnProposals()
    {
        QVERIFY2(startServer(), "nimbo-server did not start");
        const auto propose = [&] {
            const auto body = server->admin("POST", QStringLiteral("/admin/propose"),
                QByteArrayLiteral("{\"command\":\"charge_start\",\"reason\":\"cheap power\"}"));
            return body ? textAt(jsonLine(*body), "id") : QString();
        };
        const QString first = propose();
        const QString second = propose();
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        const Run confirmed = nimbo({ QStringLiteral("confirm"), first, QStringLiteral("--json") });
        QVERIFY2(confirmed.exitCode == 0, confirmed.err.constData());
        QCOMPARE(textAt(jsonLine(confirmed.out), "state"), QStringLiteral("scheduled"));
        const Run declined = nimbo({ QStringLiteral("decline"), second, QStringLiteral("--json") });
        QCOMPARE(declined.exitCode, 0);
        QCOMPARE(textAt(jsonLine(declined.out), "state"), QStringLiteral("cancelled"));

        const Run unknown = nimbo({ QStringLiteral("confirm"), QStringLiteral("cmd-unknown") });
        QCOMPARE(unknown.exitCode, 1);
        QCOMPARE(unknown.err.trimmed(), QByteArrayLiteral("nimbo confirm: Nimbo's server said 404."));
        QCOMPARE(nimbo({ QStringLiteral("decline") }).exitCode, 2);
    }

    void watchingTheStream()
    {
        QVERIFY2(startServer(), "nimbo-server did not start");
        const Run r = nimbo({ QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("2") });
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QVERIFY(!lines.isEmpty());
        QStringList types;
        for (const QByteArray& line : lines) {
            const JSONTree message = jsonLine(line);
            QVERIFY2(message.object(), line.constData());
            types << textAt(message, "type");
        }
        QVERIFY2(types.contains(u"state"), r.out.constData());
        QCOMPARE(nimbo({ QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("-1") }).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestServerVerbs)
#include "tst_serververbs.moc"
