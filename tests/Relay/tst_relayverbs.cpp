// The owner's command line against the relay as it ships: `nimbo-server --fleet FILE` as
// its own program, the car maker simulated in this test on loopback, and `nimbo` verbs run
// as programs. The simulated car maker's time runs thirty times faster than the clock, so
// that a car wakes within two seconds; the relay and the CLI keep real time.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "FleetSimulator.h"
#include "Foundation/JSONTree.h"
#include "TaskRunner.h"
#include "TestSupport.h"

#include "Client/HttpExchange.h"

#include <memory>

using namespace TestSupport;

namespace {

// Port 0 lets the system choose an unused port. The probe closes on return, which leaves the
// number for the relay to bind. If listen() fails the result is 0, which initTestCase checks for.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Simulated seconds per real second: 2 s on the clock are 60 s for the car.
constexpr double speedUp = 30;

} // namespace

// The slots run in the order they are declared and share one simulator, one relay and one device
// token. Each builds on what the last left behind: sign-in first, then pairing and commands,
// history, and the restart. Revoking the device comes at the very end, since the token is refused
// from then on.
class RelayVerbsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The path of relay.json, not its content; every run of nimbo-server is given it.
    QString m_settings;
    QString m_token;
    // Declared before m_relay, so it is destroyed after it: the relay's process is gone before the
    // simulator it talks to.
    std::unique_ptr<FleetSimulator> m_fleet;
    std::unique_ptr<QProcess> m_relay;
    // Taken from the relay's own output by startRelay(), so no `nimbo` verb can run before that.
    QString m_base;

    // A second, short run of the server program on the same settings file. It serves both before
    // the relay is up (--new-device) and beside it while it runs (--revoke-device).
    Run relayProgram(const QStringList& args)
    {
        return runWhileServing(
            binary(QStringLiteral("nimbo-server")), QStringList { QStringLiteral("--fleet"), m_settings } + args);
    }

    // NAME=value pairs. The directory is the same on each call, so what one run of the CLI saves
    // there is found by the next.
    QStringList ownersEnvironment() const
    {
        return { QStringLiteral("NIMBO_SERVER=") + m_base, QStringLiteral("NIMBO_DEVICE_TOKEN=") + m_token,
            QStringLiteral("NIMBO_CONFIG_DIR=") + m_dir.filePath(QStringLiteral("owner")),
            QStringLiteral("NIMBO_DATA_DIR=") + m_dir.filePath(QStringLiteral("owner")) };
    }

    Run nimbo(const QStringList& args)
    {
        return runWhileServing(binary(QStringLiteral("nimbo")), args, std::chrono::seconds(120), ownersEnvironment());
    }

    // Parses only the last line of output. A failed exit is logged but not fatal, so a caller can
    // still examine an answer such as the phase "error" after the device is revoked.
    JSONTree nimboJson(const QStringList& args)
    {
        const Run r = nimbo(args + QStringList { QStringLiteral("--json") });
        if (r.exitCode != 0)
            qWarning() << "nimbo" << args << "said" << r.err << r.out;
        return jsonLine(r.out.trimmed().split('\n').last());
    }

    bool startRelay()
    {
        m_relay = std::make_unique<QProcess>();
        // Keeps errors out of the text searched for the address, and leaves them to be read for
        // the warning below.
        m_relay->setProcessChannelMode(QProcess::SeparateChannels);
        m_relay->start(binary(QStringLiteral("nimbo-server")), { QStringLiteral("--fleet"), m_settings });
        if (!m_relay->waitForStarted(5000))
            return false;
        static const QRegularExpression listening(QStringLiteral("Listening on (\\S+)"));
        QString out;
        // Output is gathered across reads, as the words may come in pieces. A relay that exits
        // also ends the wait, so `up` alone doesn't prove that it listens; the match is tested
        // again afterwards.
        const bool up = spinUntil([&] {
            out += QString::fromUtf8(m_relay->readAllStandardOutput());
            return listening.match(out).hasMatch() || m_relay->state() == QProcess::NotRunning;
        });
        if (!up || !listening.match(out).hasMatch()) {
            qWarning() << "the relay said" << m_relay->readAllStandardError();
            return false;
        }
        m_base = listening.match(out).captured(1);
        return true;
    }

    // Waits for the process to end, so that a restart finds the port free. The reset leaves
    // m_relay null, which cleanupTestCase reads as nothing left to stop.
    void stopRelay()
    {
        m_relay->terminate();
        QVERIFY(m_relay->waitForFinished(10000));
        m_relay.reset();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const Date start = Date::fromUnixSeconds(1797000000);
        const Date began = systemNow();
        FleetSimOptions options;
        // Both dates are captured by value because the simulator calls this long after
        // initTestCase has returned. Ten real seconds after `began` it gives start + 300 s.
        options.clock = [start, began] { return start + (systemNow() - began) * speedUp; };
        options.start = start;
        m_fleet = std::make_unique<FleetSimulator>(options);
        QVERIFY(m_fleet->start());

        QFile secret(m_dir.filePath(QStringLiteral("client-secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("nimbo-test-secret\n");
        secret.close();
        const quint16 port = freePort();
        QVERIFY(port);
        // The first arg() fills both %1 with the port; the second fills %2 to %4 in one pass, so a
        // percent sign in a URL isn't taken for a marker.
        const QString settings = QStringLiteral("{\"listen\": \"127.0.0.1:%1\", \"publicURL\": \"http://127.0.0.1:%1\", "
                                                "\"apiURL\": \"%2\", \"authURL\": \"%3\", "
                                                "\"clientID\": \"nimbo-test-client\", \"clientSecretFile\": \"%4\", "
                                                "\"domain\": \"nimbo.example.org\", \"database\": \"relay.sqlite\", "
                                                "\"keyFile\": \"relay.key\"}")
                                     .arg(port)
                                     .arg(m_fleet->apiUrl().toString(), m_fleet->authUrl().toString(),
                                         secret.fileName());
        m_settings = m_dir.filePath(QStringLiteral("relay.json"));
        QFile file(m_settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings.toUtf8());
        file.close();

        // The program prints the new device's token on standard output; trimming removes the line
        // end before it goes into the environment.
        const Run device = relayProgram({ QStringLiteral("--new-device"), QStringLiteral("laptop") });
        QVERIFY2(device.exitCode == 0, device.err.constData());
        m_token = QString::fromUtf8(device.out).trimmed();
        QVERIFY(!m_token.isEmpty());
        QVERIFY2(startRelay(), "the relay did not start");
    }

    void cleanupTestCase()
    {
        if (m_relay)
            stopRelay();
    }

    // Signing in from the command line: the owner opens the page the CLI prints.
    void signInFromTheCommandLine()
    {
        QCOMPARE(textAt(nimboJson({ QStringLiteral("status") }), "phase"), QStringLiteral("signedOut"));

        // Run directly and not through nimbo(), which returns only once the program has ended:
        // `connect` has to stay alive while the test plays the browser.
        QProcess connect;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Split at the first '=' only, so a value that contains one stays whole.
        for (const QString& kv : ownersEnvironment())
            env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        connect.setProcessEnvironment(env);
        connect.start(binary(QStringLiteral("nimbo")),
            { QStringLiteral("connect"), QStringLiteral("--no-browser"), QStringLiteral("--json") });
        QByteArray out;
        QVERIFY(spinUntil([&] {
            out += connect.readAllStandardOutput();
            return out.contains('\n');
        }));
        const QUrl page(textAt(jsonLine(out.left(out.indexOf('\n'))), "open"));
        QVERIFY2(page.toString().startsWith(m_fleet->authUrl().toString() + QStringLiteral("/oauth2/v3/authorize")),
            out.constData());
        // The owner signs in at the car maker, whose page sends the browser back to the relay.
        auto callback = m_fleet->approveSignIn(page);
        // The message is chosen by condition because error() may be read only when there is no
        // callback.
        QVERIFY2(callback, callback ? "" : qPrintable(callback.error().message));
        QVERIFY(callback->toString().startsWith(m_base + QStringLiteral("/oauth/callback")));
        // The test fetches the callback as the browser would. `back` tells that the task finished,
        // `*back` that the exchange succeeded.
        auto back = finish(Http::exchange(QNetworkRequest(*callback), "GET", std::nullopt, {}, CancellationToken()));
        QVERIFY(back && *back);
        QCOMPARE((*back)->status, 200);

        QVERIFY(spinUntil([&] { return connect.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        out += connect.readAllStandardOutput();
        QVERIFY2(connect.exitCode() == 0, connect.readAllStandardError().constData());
        // The account's only car is chosen by itself; the key is paired; the car sleeps.
        const QString phase = textAt(jsonLine(out.trimmed().split('\n').last()), "phase");
        QVERIFY2(phase == u"asleep" || phase == u"connected", out.constData());
    }

    void pairWakeReadAndSend()
    {
        // The key to approve is the relay's own domain's.
        const Run pair = nimbo({ QStringLiteral("pair"), QStringLiteral("--no-browser"), QStringLiteral("--json") });
        QVERIFY2(pair.exitCode == 0, pair.err.constData());
        QCOMPARE(textAt(jsonLine(pair.out.split('\n').first()), "open"), QStringLiteral("https://tesla.com/_ak/nimbo.example.org"));

        // Put to sleep first, so that the verb has a car to wake and the count must rise by
        // exactly one.
        m_fleet->car(0).forceReach(CarState::asleep);
        const int wakes = m_fleet->counts().wakes;
        const JSONTree woken = nimboJson({ QStringLiteral("wake") });
        QCOMPARE(textAt(woken, "phase"), QStringLiteral("connected"));
        QCOMPARE(m_fleet->counts().wakes, wakes + 1);

        const JSONTree read = nimboJson({ QStringLiteral("refresh") });
        QCOMPARE(textAt(read, "phase"), QStringLiteral("connected"));
        QVERIFY(read.find("stats") && read.find("stats")->object());

        // A command goes to the car maker after its undo window; another is taken back in it.
        const int commands = m_fleet->counts().commands;
        const JSONTree sent = nimboJson({ QStringLiteral("send"), QStringLiteral("door_lock") });
        QCOMPARE(textAt(sent, "state"), QStringLiteral("scheduled"));
        const JSONTree limit = nimboJson({ QStringLiteral("send"), QStringLiteral("set_charge_limit"),
            QStringLiteral("--param"), QStringLiteral("percent=90") });
        // Undone by the id that `send` returned, while door_lock stays scheduled.
        QCOMPARE(textAt(nimboJson({ QStringLiteral("undo"), textAt(limit, "id") }), "state"), QStringLiteral("undone"));
        QVERIFY(spinUntil([&] { return m_fleet->counts().commands > commands; }, std::chrono::seconds(30)));
        // One more, not two: door_lock was sent and the undone charge limit wasn't. From 0 the
        // count must be 1.
        QCOMPARE(m_fleet->counts().commands, commands + 1);

        // What the relay refuses for everyone, whatever the client checked.
        const Run refused = nimbo({ QStringLiteral("send"), QStringLiteral("door_unlock") });
        QCOMPARE(refused.exitCode, 1);
    }

    // The whole output is parsed here, not its last line as in nimboJson().
    void historyFromTheRelay()
    {
        const Run history = nimbo({ QStringLiteral("history"), QStringLiteral("--json") });
        QVERIFY2(history.exitCode == 0, history.err.constData());
        QVERIFY(jsonLine(history.out).object());
    }

    // Restarted, the relay still holds the sign-in and the chosen car.
    void aRestartKeepsTheOwnerSignedIn()
    {
        stopRelay();
        QVERIFY(startRelay());
        const JSONTree status = nimboJson({ QStringLiteral("status") });
        // Either phase will do: at thirty times the speed the car may have fallen asleep
        // meanwhile.
        QVERIFY2(QStringList({ QStringLiteral("connected"), QStringLiteral("asleep") }).contains(textAt(status, "phase")),
            qPrintable(textAt(status, "phase")));

        // A revoked device is refused at once.
        const Run revoked = relayProgram({ QStringLiteral("--revoke-device"), QStringLiteral("laptop") });
        // Revoked by another process while the relay runs; the next request must already be
        // refused, with no restart between.
        QCOMPARE(revoked.exitCode, 0);
        const JSONTree refused = nimboJson({ QStringLiteral("status") });
        QCOMPARE(textAt(refused, "phase"), QStringLiteral("error"));
        // `problem` is dereferenced unchecked, so the phase has to be compared first: a mismatch
        // there leaves the test before this line.
        QCOMPARE(textAt(*refused.find("problem"), "fix"), QStringLiteral("allowThisMac"));
    }
};

QTEST_MAIN(RelayVerbsTest)
#include "tst_relayverbs.moc"
