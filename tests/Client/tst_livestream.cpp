/*
 * Runs a live stream client against servers inside the test process and checks delivery,
 * reconnecting and shutdown. Most tests share one NimboServer, which pushes frames and plays
 * faults; the cases that need malformed or hostile traffic write raw bytes through a RawServer.
 * Each test opens a LiveStream from a LiveService, waits until the server counts the connection,
 * then acts and reads the result. Where waiting matters, a VirtualTime stands in for the sleeper
 * and records the requested delays, so the tests compare delays instead of measuring them. Such a
 * test stops the stream and settles before its clock leaves scope.
 */
#include "Client/LiveService.h"
#include "LiveFrames.h"
#include "NimboServer.h"
#include "RawServer.h"
#include "Records/LiveMessage.h"
#include "TaskRunner.h"
#include "VirtualTime.h"

#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTest>

using namespace TestSupport;

namespace {
// Lets a stopped producer see its cancellation before the test's clock goes away.
void settle()
{
    // The condition is never true, so this runs until the 100 ms limit.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
}
} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills a table, and
// its namesake then runs once per row, with init() before each row.
class LiveStreamTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests, so faults and connections outlive the test that made them unless init()
    // clears them.
    std::unique_ptr<NimboServer> m_server;
    QNetworkAccessManager m_session;

private slots:
    void initTestCase()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", "/nonexistent");
        m_server = std::make_unique<NimboServer>(ServerOptions {});
        QVERIFY(m_server->start().ok());
    }

    // Restores the token because waitsLongerWhileThereIsNoToken empties it. Waiting for zero
    // connections matters too: a socket left from the previous test would satisfy a wait for one
    // connection before the new stream has connected.
    void init()
    {
        qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
        m_server->clearFaults();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 0; }));
    }

    void receivesFramesWhileTheConsumerIsBusy()
    {
        LiveService service(m_server->baseUrl(), &m_session);
        LiveStream stream = service.live();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        // The consumer reads nothing while the frames arrive.
        constexpr int count = 300;
        for (int i = 0; i < count; ++i)
            m_server->pushLiveFrame(commandFrame(QString::number(i)));
        // At least 300, not exactly: a new connection to this server can bring a message nobody
        // pushed, as waitsLongerWhileThereIsNoToken shows.
        QVERIFY(spinUntil([&] { return stream.pending() >= std::size_t(count); }));
        for (int i = 0; i < count; ++i) {
            const auto record = nextCommand(stream);
            QVERIFY(record);
            QCOMPARE(record->id, QString::number(i));
        }
    }

    void dropsWhatItCannotRead()
    {
        LiveService service(m_server->baseUrl(), &m_session);
        LiveStream stream = service.live();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        m_server->pushLiveFrame(R"({"type":"heartbeat","at":1})");
        m_server->pushLiveFrame("this is not JSON");
        // The content is a valid command, so if this frame were accepted, its id would come out
        // before "good".
        m_server->pushLiveFrame(commandFrame(QStringLiteral("binary")), true);
        // Valid JSON of the right type, but the id is a number instead of a string.
        m_server->pushLiveFrame(R"({"type":"command","record":{"id":7}})");
        m_server->pushLiveFrame(commandFrame(QStringLiteral("good")));
        QCOMPARE(nextCommand(stream)->id, QStringLiteral("good"));
        // Unreadable frames cost only themselves; the connection survives them.
        QCOMPARE(m_server->liveConnections(), 1);
    }

    void reconnectsOneSecondAfterAFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("server closes the socket") << "live-drop";
        QTest::newRow("server refuses the socket") << "live-refuse";
    }

    void reconnectsOneSecondAfterAFailure()
    {
        QFETCH(QString, fault);
        auto once = parseFault(fault);
        QVERIFY(once.ok());
        // Only the first attempt fails, so exactly one delay is expected before the stream is
        // connected.
        once->remaining = 1;
        m_server->addFault(*once);

        // Declared before the service, which holds its sleeper, so that it is destroyed after it.
        VirtualTime time;
        LiveService service(m_server->baseUrl(), &m_session, time.sleeper());
        LiveStream stream = service.live();
        // Both conditions are needed: a connection alone might be the one about to be dropped, and
        // a sleep alone only shows that the wait has begun.
        QVERIFY(time.runUntil([&] { return time.sleeps.size() == 1 && m_server->liveConnections() == 1; }));
        QCOMPARE(time.sleeps, std::vector<double> { 1 });
        m_server->pushLiveFrame(commandFrame(QStringLiteral("after reconnect")));
        QCOMPARE(nextCommand(stream)->id, QStringLiteral("after reconnect"));
        stream.stop();
        settle();
    }

    // A stream that cannot connect waits longer each time instead of once a second, and
    // says how it stands at once: lost while the server does not take the socket, refused
    // with the server's reason when the token is refused; a connection again resets both.
    void failedAttemptsBackOffAndSayWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        QTest::newRow("token revoked") << "revoked" << int(LiveLink::State::refused)
                                       << QStringLiteral("This device token was revoked.");
        QTest::newRow("stream refused") << "live-refuse" << int(LiveLink::State::lost) << QString();
    }
    void failedAttemptsBackOffAndSayWhy()
    {
        QFETCH(QString, fault);
        QFETCH(int, state);
        QFETCH(QString, reason);
        auto refusing = parseFault(fault);
        QVERIFY(refusing.ok());
        // Unlike a count of 1, this keeps the fault active until clearFaults().
        refusing->remaining = -1;
        m_server->addFault(*refusing);

        VirtualTime time;
        LiveService service(m_server->baseUrl(), &m_session, time.sleeper());
        LiveStream stream = service.live();
        QList<LiveLink::State> seen;
        stream.onLinkChanged([&] { seen << stream.link().state; });
        QVERIFY(time.runUntil([&] { return time.sleeps.size() >= 6; }));
        // The delay doubles from 1 to 16, then stops at 30 instead of 32. Only the first six are
        // compared, since more may be recorded before the loop ends.
        QCOMPARE(std::vector<double>(time.sleeps.begin(), time.sleeps.begin() + 6),
            (std::vector<double> { 1, 2, 4, 8, 16, 30 }));
        // Six failures give one notification: repeating the same state is not a change.
        QCOMPARE(seen, QList<LiveLink::State> { LiveLink::State(state) });
        QVERIFY2(stream.link().reason.contains(reason), qPrintable(stream.link().reason));
        QCOMPARE(m_server->liveConnections(), 0);

        m_server->clearFaults();
        QVERIFY(time.runUntil([&] { return m_server->liveConnections() == 1; }, std::chrono::seconds(60)));
        // The server may count the socket before the client has updated its link, so the state
        // gets its own wait.
        QVERIFY(time.runUntil([&] { return stream.link().state == LiveLink::State::connected; }));
        QCOMPARE(seen.last(), LiveLink::State::connected);
        stream.stop();
        settle();
    }

    void waitsLongerWhileThereIsNoToken()
    {
        qputenv("NIMBO_DEVICE_TOKEN", "");
        VirtualTime time;
        LiveService service(m_server->baseUrl(), &m_session, time.sleeper());
        LiveStream stream = service.live();
        QVERIFY(time.runUntil([&] { return time.sleeps.size() >= 8; }));
        // Eight delays, to show that the wait stays at 30 once it gets there.
        QCOMPARE(std::vector<double>(time.sleeps.begin(), time.sleeps.begin() + 8),
            (std::vector<double> { 1, 2, 4, 8, 16, 30, 30, 30 }));
        QCOMPARE(m_server->liveConnections(), 0);
        QCOMPARE(stream.pending(), std::size_t(0));

        // The service and stream are kept, so the running stream has to pick up the new token on a
        // later attempt.
        qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
        QVERIFY(time.runUntil([&] { return m_server->liveConnections() == 1; }));
        const auto message = nextOf(stream);
        QVERIFY(message);
        stream.stop();
        settle();
    }

    void largeMessagesWithinTheLimitArrive()
    {
        LiveService service(m_server->baseUrl(), &m_session);
        LiveStream stream = service.live();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        QByteArray frame = commandFrame(QStringLiteral("large"));
        // Inserting at index 1, just behind the opening brace, keeps the JSON valid. The 3 MiB of
        // padding stays below the 4 MiB limit that oversizedMessagesCloseTheConnection exceeds.
        frame.insert(1, "\"padding\":\"" + QByteArray(3 * 1024 * 1024, 'a') + "\",");
        m_server->pushLiveFrame(frame);
        // The small frames behind it, decoded sooner, still come after it.
        for (int i = 0; i < 3; ++i)
            m_server->pushLiveFrame(commandFrame(QString::number(i)));
        for (const QString& id :
            { QStringLiteral("large"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2") }) {
            const auto record = nextCommand(stream);
            QVERIFY(record);
            QCOMPARE(record->id, id);
        }
        QCOMPARE(m_server->liveConnections(), 1);
    }

    // A frame or message past the limit closes the connection; the stream connects again
    // after its usual second, not at once.
    void oversizedMessagesCloseTheConnection_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<QByteArray>("endless");
        const QByteArray piece(64 * 1024, 'a');
        // Only the header claims 600 MB; the payload follows in 64 KiB pieces, so the client can
        // refuse it long before it is complete.
        QTest::newRow("600 MB frame") << frameHeader(true, 0x1, 600ull * 1024 * 1024) << piece;
        // Every frame is small and none sets the final bit, so only the running total can break
        // the limit: 64 pieces make exactly 4 MiB and the 65th exceeds it.
        QTest::newRow("endless continuation frames")
            << QByteArray(frameHeader(false, 0x1, quint64(piece.size())) + piece)
            << QByteArray(frameHeader(false, 0x0, quint64(piece.size())) + piece);
        // 4,194,305 bytes, one more than 4 MiB, which pins the upper edge of the limit.
        QTest::newRow("one frame just past the limit") << frameHeader(true, 0x2, 4 * 1024 * 1024 + 1) << piece;
    }

    void oversizedMessagesCloseTheConnection()
    {
        QFETCH(QByteArray, opening);
        QFETCH(QByteArray, endless);
        RawServer raw([&](QTcpSocket* socket, const QByteArray& head) {
            acceptWebSocket(socket, head);
            socket->write(opening);
            writeForever(socket, endless);
        });
        VirtualTime time;
        LiveService service(raw.base(), &m_session, time.sleeper());
        LiveStream stream = service.live();
        QVERIFY(time.runUntil([&] { return raw.connections >= 2; }, std::chrono::seconds(60)));
        QVERIFY(!time.sleeps.empty());
        QCOMPARE(time.sleeps.front(), 1.0);
        // One delay separates the two connections; a second may already be recorded if the new
        // connection has failed as well.
        QVERIFY(time.sleeps.size() <= 2);
        QCOMPARE(stream.pending(), std::size_t(0));
        stream.stop();
        settle();
    }

    // A server that pings and never reads the pongs does not grow the client: past what
    // the socket may hold unsent, it closes and connects again.
    void unreadPongsCloseTheConnection()
    {
        // 125 bytes is the largest payload the WebSocket protocol allows in a control frame, so
        // each ping demands the largest pong.
        const QByteArray ping = frameHeader(true, 0x9, 125) + QByteArray(125, 'p');
        QByteArray pings;
        for (int i = 0; i < 512; ++i)
            pings += ping;
        RawServer raw([&](QTcpSocket* socket, const QByteArray& head) {
            acceptWebSocket(socket, head);
            // From here on nothing is read: the pongs stay with the client.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            // With the default unlimited buffer, Qt would go on draining the socket even with no
            // slot connected, and the pongs would never back up.
            socket->setReadBufferSize(1);
            writeForever(socket, pings);
        });
        VirtualTime time;
        LiveService service(raw.base(), &m_session, time.sleeper());
        LiveStream stream = service.live();
        QVERIFY(time.runUntil([&] { return raw.connections >= 2; }, std::chrono::seconds(60)));
        QCOMPARE(time.sleeps.front(), 1.0);
        stream.stop();
        settle();
    }

    // The handshake follows no redirect: the token goes to the configured server only.
    void handshakeRedirectsAreNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("elsewhere");
        // Each status is tried towards the same host and a different one, giving eight rows.
        for (int status : { 301, 302, 307, 308 })
            for (const char* host : { "127.0.0.1", "127.0.0.2" })
                QTest::newRow(QByteArray(QByteArray::number(status) + " to " + host).constData()) << status << host;
    }

    void handshakeRedirectsAreNotFollowed()
    {
        QFETCH(int, status);
        QFETCH(QString, elsewhere);
        // The target would complete a handshake, so a followed redirect would show up in its
        // connection count.
        RawServer target(
            [](QTcpSocket* socket, const QByteArray& head) { acceptWebSocket(socket, head); }, QHostAddress(elsewhere));
        QVERIFY(target.listening());
        QUrl moved = target.base();
        moved.setScheme(QStringLiteral("ws"));
        moved.setPath(QStringLiteral("/nimbo/api/live"));
        RawServer redirector([&](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + moved.toEncoded()
                + "\r\nContent-Length: 0\r\n\r\n");
        });
        VirtualTime time;
        LiveService service(redirector.base(), &m_session, time.sleeper());
        LiveStream stream = service.live();
        // The socket, the question over HTTP why it failed, then the socket again.
        QVERIFY(time.runUntil([&] { return redirector.requests >= 3; }, std::chrono::seconds(30)));
        QVERIFY(!time.sleeps.empty());
        QCOMPARE(time.sleeps.front(), 1.0);
        // By the third request both the socket and the HTTP question have been answered with a
        // redirect, so zero covers both.
        QCOMPARE(target.connections, 0);
        stream.stop();
        settle();
    }

    void stoppingClosesTheSocket()
    {
        LiveService service(m_server->baseUrl(), &m_session);
        // Optional, so the stream can be destroyed while its service lives: destruction alone,
        // without stop(), must close the socket.
        std::optional<LiveStream> stream = service.live();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        stream.reset();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 0; }));
    }

    void cleanupTestCase() { m_server.reset(); }
};

// Needs no display, as it creates only a core application. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(LiveStreamTest)
#include "tst_livestream.moc"
