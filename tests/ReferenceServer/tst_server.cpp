/*
 * Starts a real NimboServer for each test and checks it from outside over HTTP, WebSocket and, in
 * one test, a raw TCP socket. A Fixture usually owns the server and its simulated clock: a test
 * arms faults or sets the car through the /admin paths, sends requests with call(), moves time
 * with advance(), and then compares status, body and headers. LiveClient gathers the frames of the
 * live stream, so that pushed records can be compared with the HTTP answers. A fault has to be
 * armed before the request or connection it should hit, and clock steps have to follow the command
 * they are meant to carry forward.
 */
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include "ApiReply.h"
#include "NimboServer.h"
#include "SimulatedAccount.h"
#include "TestSupport.h"

#include "Records/ConnectionStatus.h"
#include "Records/VehicleChoice.h"
#include "Records/VehicleRead.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/ServiceBodies.h"

using TestSupport::spinUntil;

namespace {
// Holds copies of the parts of a reply that tests look at, so the QNetworkReply can be released
// before anything is checked.
struct Answer {
    // Stays 0 when no HTTP response arrived, which is how a dropped connection shows up.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Optional, so that a missing header can be told from one that is present but empty.
    std::optional<QByteArray> retryAfter;
    QByteArray allow;
};

// An empty token passed to Fixture::call means the issued one, so sending no authorization header
// at all needs a value of its own.
const QString noToken = QStringLiteral("<none>");

// A server on a hand-driven clock, so simulated time moves only when a test says so.
struct Fixture {
    // A fixed start makes runs repeatable. It is declared before the server because the server's
    // clock callback reads it: members are destroyed in reverse order, so the server goes first.
    Date now = Date::fromUnixSeconds(1765880000);
    std::unique_ptr<NimboServer> server;
    QNetworkAccessManager http;

    // Replaces whatever clock the options carry. The callback captures this, so a Fixture has to
    // stay where it was built. A server that can't start aborts the run through qFatal, since no
    // later check would mean anything.
    explicit Fixture(ServerOptions options = {})
    {
        options.clock = [this] { return now; };
        server = std::make_unique<NimboServer>(std::move(options));
        auto port = server->start();
        if (!port)
            qFatal("server did not start: %s", qPrintable(port.error().message));
    }

    // Moves both clocks and lets the server's timer catch up.
    void advance(double seconds)
    {
        // The clock has to move before skip(0), because the server reads it through the callback
        // while catching up.
        now = now + seconds;
        server->skip(0);
    }

    // Sends one request and waits for its reply. An empty token selects the device token, noToken
    // leaves the header out, and other text is sent as it stands, even when it is wrong.
    Answer call(const QByteArray& method, const QString& path, const QByteArray& body = {}, const QString& token = {})
    {
        QNetworkRequest request(server->baseUrl().resolved(QUrl(path)));
        const QString bearer = token.isEmpty() ? server->deviceToken() : token;
        if (bearer != noToken)
            request.setRawHeader("authorization", "Bearer " + bearer.toUtf8());
        // The JSON content type goes out only with a body, so an empty POST has neither.
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // A custom verb lets one path serve GET, POST, DELETE and PUT, including methods the
        // server is expected to reject.
        QNetworkReply* reply = http.sendCustomRequest(request, method, body);
        spinUntil([reply] { return reply->isFinished(); });
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        a.error = reply->error();
        // rawHeader gives an empty array for a missing header, so presence is tested separately to
        // keep the optional meaningful.
        if (reply->hasRawHeader("retry-after"))
            a.retryAfter = reply->rawHeader("retry-after");
        a.allow = reply->rawHeader("allow");
        reply->deleteLater();
        return a;
    }
    Answer get(const QString& path) { return call("GET", path); }
    Answer post(const QString& path, const QByteArray& body = "{}") { return call("POST", path, body); }
};

// A live-stream client that keeps every text frame.
struct LiveClient {
    QWebSocket socket;
    QStringList frames;
    // Set by the disconnected signal. It lets open() stop waiting early, and tests poll it to see
    // a drop.
    bool closed = false;

    // The handlers are connected before the socket opens, so the opening state frame can't slip
    // past. They capture this, so a client must not be moved.
    LiveClient(const NimboServer& server, const QString& token)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& f) { frames << f; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        // The stream shares the host and port of the HTTP server; only the scheme and path change.
        QUrl url = server.baseUrl();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/nimbo/api/live"));
        QNetworkRequest request(url);
        // An empty token means no header here, unlike in Fixture::call, where it stands for the
        // issued token.
        if (!token.isEmpty())
            request.setRawHeader("authorization", "Bearer " + token.toUtf8());
        socket.open(request);
    }
    // True only for a connection that is up and has not been closed. A refusal and a timeout both
    // give false.
    bool open()
    {
        return spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }) && !closed;
    }
    // The records of frames of one type, in arrival order.
    template<class T> std::vector<T> payloads(const char* type, const char* key) const
    {
        // Frames that are not JSON or have another type are skipped, so junk on the stream does no
        // harm. A record that fails to decode is left out too, so an empty result does not prove
        // that no such frame came.
        std::vector<T> out;
        for (const QString& f : frames) {
            auto tree = JSONTree::decode(f.toUtf8());
            if (!tree || !tree->find("type") || *tree->find("type")->string() != type)
                continue;
            // The key is dereferenced without a check, so it must be one that each frame of the
            // given type carries, such as snapshot for state.
            if (auto v = Json::fromTree<T>(*tree->find(key)))
                out.push_back(*v);
        }
        return out;
    }
};

// Builds a command request with empty params and a fixed reason. The key is the idempotency key,
// so two commands in one test need different keys unless a repeat is intended.
QByteArray commandBody(const QString& command, const QString& key)
{
    return Json::encode(CommandBody { command, JSONTree(JSONTree::Object {}), QStringLiteral("test"), key }).value();
}
} // namespace

// Each test builds its own server, so faults, time, commands and request logs don't carry over
// from one test or data row to the next.
class TestServer : public QObject {
    Q_OBJECT

private slots:
    // The issued token is unknown until a server runs, so two rows hold placeholders: an empty
    // string becomes the token itself, and "+x" becomes the token with an x added. The last one
    // shows that a matching prefix is not enough.
    void acceptsOnlyTheTokenItIssued_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::newRow("issued") << QString() << 200;
        QTest::newRow("none") << noToken << 401;
        QTest::newRow("made up") << QStringLiteral("nimbo_0123456789") << 401;
        QTest::newRow("issued plus a character") << QStringLiteral("+x") << 401;
        QTest::newRow("empty bearer") << QStringLiteral(" ") << 401;
    }
    void acceptsOnlyTheTokenItIssued()
    {
        QFETCH(QString, token);
        QFETCH(int, status);
        Fixture f;
        const QString sent = token.isEmpty() ? f.server->deviceToken()
            : token == u"+x"                 ? QString(f.server->deviceToken() + u'x')
                                             : token;
        const Answer a = f.call("GET", QStringLiteral("/nimbo/api/state"), {}, sent);
        QCOMPARE(a.status, status);
        if (status == 401) {
            QCOMPARE(Json::decode<ErrorBody>(a.body)->error, std::optional<QString>(QStringLiteral("unauthorized")));
            // The test hooks ask for the token as well, so a caller without it can't arm a fault.
            QCOMPARE(f.call("POST", QStringLiteral("/admin/fault"), R"({"fault":"server-error"})", sent).status, 401);
        }
        // The no-token marker is turned into an empty string, which is how LiveClient is told to
        // leave the header out. The stream must then accept and refuse the same tokens as the HTTP
        // path.
        LiveClient live(*f.server, sent == noToken ? QString() : sent);
        QCOMPARE(live.open(), status == 200);
    }

    // An empty code means the body must not decode to an error code, and an empty retryAfter means
    // the header is missing or empty. The faults with a default wait are rate-limit with 5 and
    // unavailable with 3.
    void playsEveryHttpFault_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::newRow("rate-limit") << QStringLiteral("rate-limit") << 429 << QStringLiteral("rate_limited")
                                    << QByteArray("5");
        QTest::newRow("rate-limit-no-retry")
            << QStringLiteral("rate-limit-no-retry") << 429 << QStringLiteral("rate_limited") << QByteArray();
        QTest::newRow("server-error") << QStringLiteral("server-error") << 500 << QStringLiteral("internal")
                                      << QByteArray();
        QTest::newRow("unavailable") << QStringLiteral("unavailable") << 503 << QStringLiteral("vehicle_unavailable")
                                     << QByteArray("3");
        // This row and bad-body expect no error code: a client has to cope with a body that says
        // nothing useful, once with status 502 and once with 200.
        QTest::newRow("bad-gateway") << QStringLiteral("bad-gateway") << 502 << QString() << QByteArray();
        QTest::newRow("login-required") << QStringLiteral("login-required") << 401
                                        << QStringLiteral("tesla_login_required") << QByteArray();
        QTest::newRow("unauthorized") << QStringLiteral("unauthorized") << 401 << QStringLiteral("unauthorized")
                                      << QByteArray();
        QTest::newRow("billing") << QStringLiteral("billing") << 402 << QStringLiteral("billing_required")
                                 << QByteArray();
        QTest::newRow("forbidden") << QStringLiteral("forbidden") << 403 << QStringLiteral("missing_scopes")
                                   << QByteArray();
        QTest::newRow("no-vehicle") << QStringLiteral("no-vehicle") << 409 << QStringLiteral("no_vehicle")
                                    << QByteArray();
        QTest::newRow("conflict") << QStringLiteral("conflict") << 409 << QStringLiteral("busy") << QByteArray();
        QTest::newRow("partner-unregistered")
            << QStringLiteral("partner-unregistered") << 412 << QStringLiteral("partner_unregistered") << QByteArray();
        QTest::newRow("not-found") << QStringLiteral("not-found") << 404 << QStringLiteral("not_found") << QByteArray();
        QTest::newRow("bad-body") << QStringLiteral("bad-body") << 200 << QString() << QByteArray();
    }
    void playsEveryHttpFault()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QByteArray, retryAfter);
        Fixture f;
        // The fault is limited to one request whose path is /state, given without the /nimbo/api
        // prefix.
        const QByteArray request
            = JSONTree::object({ { "fault", fault }, { "count", 1 }, { "path", "/state" } }).encode().value();
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), request).status, 200);

        // Sent first, to show that a request on another path is neither faulted nor counted. For
        // rate-limit the answers run 200 here, then 429 for the first state request and 200 for
        // the second.
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/connection")).status, 200); // another path
        const Answer a = f.get(QStringLiteral("/nimbo/api/state"));
        QCOMPARE(a.status, status);
        QCOMPARE(a.retryAfter.value_or(QByteArray()), retryAfter);
        // The body may fail to decode, so the branch without a code tests that before looking at
        // the error. The other branch relies on a decoded body.
        const auto body = Json::decode<ErrorBody>(a.body);
        if (code.isEmpty())
            QVERIFY(!body || !body->error);
        else
            QCOMPARE(body->error, std::optional<QString>(code));
        // The follow-up must also be a real snapshot, which shows that the fault left nothing
        // behind in the normal answer.
        const Answer next = f.get(QStringLiteral("/nimbo/api/state"));
        QCOMPARE(next.status, 200); // the count is spent
        QVERIFY(Json::decode<Snapshot>(next.body).ok());
    }

    void faultsTakeOptionsAndClear()
    {
        Fixture f;
        // retryAfter may be an HTTP date instead of seconds, and the text has to reach the client
        // unchanged.
        f.post(
            QStringLiteral("/admin/fault"), R"({"fault":"rate-limit","retryAfter":"Wed, 21 Oct 2026 07:28:00 GMT"})");
        Answer a = f.get(QStringLiteral("/nimbo/api/vehicles"));
        QCOMPARE(a.status, 429);
        QCOMPARE(a.retryAfter, std::optional<QByteArray>("Wed, 21 Oct 2026 07:28:00 GMT"));
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 429); // no count: every request
        // A fault without a count or path hits each API request until it is cleared, yet this
        // DELETE gets through: the /admin paths are exempt, otherwise the fault could not be
        // removed.
        QCOMPARE(f.call("DELETE", QStringLiteral("/admin/fault")).status, 200);
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 200);

        // A line break inside the value would end the header line and begin a new header in the
        // answer, so the request to arm the fault is turned down with 400.
        QCOMPARE(
            f.post(QStringLiteral("/admin/fault"), "{\"fault\":\"rate-limit\",\"retryAfter\":\"5\\r\\nx-evil: 1\"}")
                .status,
            400);
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), R"({"fault":"no-such-fault"})").status, 400);
        // A count must be at least one; zero is an error and does not mean unlimited.
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), R"({"fault":"slow","count":0})").status, 400);
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), "not json").status, 400);

        // Faults can also be armed at start-up in the form name@path. The path is matched without
        // the query, so /vehicle applies to /vehicle?mode=cached and leaves /state alone.
        ServerOptions options;
        options.faults = { QStringLiteral("billing@/vehicle") };
        Fixture g(options);
        QCOMPARE(g.get(QStringLiteral("/nimbo/api/vehicle?mode=cached")).status, 402);
        QCOMPARE(g.get(QStringLiteral("/nimbo/api/state")).status, 200);
    }

    void slowAndDroppedAnswers()
    {
        Fixture f;
        f.post(QStringLiteral("/admin/fault"), R"({"fault":"slow","count":1,"delayMs":300})");
        // The delay runs in real time, so it is measured with a QElapsedTimer; the fixture's clock
        // does not move here. Only the lower bound is checked, because a loaded machine may take
        // longer.
        QElapsedTimer timer;
        timer.start();
        const Answer slow = f.get(QStringLiteral("/nimbo/api/state"));
        QCOMPARE(slow.status, 200);
        QVERIFY(timer.elapsed() >= 300);
        QVERIFY(Json::decode<Snapshot>(slow.body).ok());

        // Without a count: the HTTP client retries a request dropped on a reused connection.
        f.post(QStringLiteral("/admin/fault"), R"({"fault":"drop"})");
        const Answer dropped = f.get(QStringLiteral("/nimbo/api/state"));
        // A dropped request has no status line, so the status stays 0 and only the network error
        // tells what happened.
        QCOMPARE(dropped.status, 0);
        QVERIFY(dropped.error != QNetworkReply::NoError);
        // This fault was armed without a count and would also drop the next request, so it has to
        // be cleared first.
        f.call("DELETE", QStringLiteral("/admin/fault"));

        // A wrong shape is valid JSON that does not decode as a Snapshot, so it exercises the
        // record decoder and not the JSON parser.
        f.post(QStringLiteral("/admin/fault"), R"({"fault":"wrong-shape","count":1})");
        const Answer wrong = f.get(QStringLiteral("/nimbo/api/state"));
        QCOMPARE(wrong.status, 200);
        QVERIFY(JSONTree::decode(wrong.body).ok());
        QVERIFY(!Json::decode<Snapshot>(wrong.body).ok());
    }

    void liveStreamCarriesStateAndPushedFrames()
    {
        Fixture f;
        LiveClient live(*f.server, f.server->deviceToken());
        QVERIFY(live.open());
        // The server sends the current state by itself once a client connects. Waiting for it
        // first fixes the frame count that the checks below build on.
        QVERIFY(spinUntil([&] { return !live.frames.isEmpty(); }));
        QCOMPARE(live.payloads<Snapshot>("state", "snapshot").size(), std::size_t(1));

        const QByteArray pushed = R"({"type":"plan","plan":{"id":"p"}})";
        // The answer counts the clients that were sent the frame, here the single open one.
        QCOMPARE(f.post(QStringLiteral("/admin/live"), pushed).body, QByteArray(R"({"sent":1})"));
        QVERIFY(spinUntil([&] { return live.frames.size() == 2; }));
        // The pushed text is compared as bytes: the server must forward it as it came, without
        // encoding it anew.
        QCOMPARE(live.frames.last().toUtf8(), pushed);

        // Junk arrives before the next real frame and the connection stays open.
        f.post(QStringLiteral("/admin/fault"), R"({"fault":"live-junk","count":1})");
        f.post(QStringLiteral("/admin/propose"), R"({"command":"door_lock"})");
        QVERIFY(spinUntil([&] { return !live.payloads<CommandRecord>("command", "record").empty(); }));
        QVERIFY(live.frames.contains(QStringLiteral("this is not JSON")));
        // An index below the last one proves that a real frame followed the junk on the same
        // connection.
        QVERIFY(live.frames.indexOf(QStringLiteral("this is not JSON")) < live.frames.size() - 1);
        QVERIFY(!live.closed);
    }

    void liveConnectionsRefusedAndDropped()
    {
        Fixture f;
        // The count covers one connection attempt, so the first client is refused and the second
        // gets in.
        f.post(QStringLiteral("/admin/fault"), R"({"fault":"live-refuse","count":1})");
        LiveClient refused(*f.server, f.server->deviceToken());
        QVERIFY(!refused.open());
        LiveClient next(*f.server, f.server->deviceToken());
        QVERIFY(next.open());

        // The drop also reaches a connection that is already open. With a count of 2, next uses
        // the first drop and dropped the second, so kept stays connected.
        f.post(QStringLiteral("/admin/fault"), R"({"fault":"live-drop","count":2})");
        QVERIFY(spinUntil([&] { return next.closed; }));
        LiveClient dropped(*f.server, f.server->deviceToken());
        // open() is not checked here, because the server may close the connection before the
        // client is seen as connected.
        QVERIFY(spinUntil([&] { return dropped.closed; }));
        // The opening state frame is still delivered before the drop.
        QCOMPARE(dropped.frames.size(), 1);
        LiveClient kept(*f.server, f.server->deviceToken());
        QVERIFY(kept.open());
        // A close that must not happen can't be waited for, so a short real pause gives a late one
        // time to show.
        QTest::qWait(100);
        QVERIFY(!kept.closed);
    }

    void liveConnectionsDroppedEveryFewFrames()
    {
        Fixture f;
        // With frames set to 3, a connection is closed once it has carried three frames, and the
        // count of 2 applies this to two connections.
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), R"({"fault":"live-drop","count":2,"frames":3})").status, 200);
        // The rejected request must leave the fault armed above as it was, since the two rounds
        // below still depend on it.
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), R"({"fault":"live-drop","frames":0})").status, 400);
        for (int round = 0; round < 2; ++round) {
            LiveClient live(*f.server, f.server->deviceToken());
            QVERIFY(live.open());
            // Four pushes and the opening state would make five frames. The client must see
            // exactly three, so frames past the limit are not delivered.
            for (int i = 0; i < 4; ++i)
                f.server->pushLiveFrame(R"({"type":"plan","plan":{"id":"p"}})");
            QVERIFY(spinUntil([&] { return live.closed; }));
            QCOMPARE(live.frames.size(), 3); // the opening state and two more
        }
        // The third connection carries the same three frames and stays open, because both drops
        // are used up.
        LiveClient kept(*f.server, f.server->deviceToken());
        QVERIFY(kept.open());
        f.server->pushLiveFrame(R"({"type":"plan","plan":{"id":"p"}})");
        f.server->pushLiveFrame(R"({"type":"plan","plan":{"id":"p"}})");
        QVERIFY(spinUntil([&] { return kept.frames.size() == 3; }));
        QVERIFY(!kept.closed);
    }

    void revokedTokenIsRefusedEverywhere()
    {
        Fixture f;
        LiveClient open(*f.server, f.server->deviceToken());
        QVERIFY(open.open());
        // Revoking works on what is already open as well: the running stream is closed, and later
        // HTTP requests and new streams are refused with the same token.
        QCOMPARE(f.post(QStringLiteral("/admin/fault"), R"({"fault":"revoked"})").status, 200);
        QVERIFY(spinUntil([&] { return open.closed; }));
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 401);
        LiveClient refused(*f.server, f.server->deviceToken());
        QVERIFY(!refused.open());

        // The test hooks still answer, and clearing the fault lets the token in again.
        QCOMPARE(f.call("DELETE", QStringLiteral("/admin/fault")).status, 200);
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 200);
        LiveClient again(*f.server, f.server->deviceToken());
        QVERIFY(again.open());
    }

    void carWakesSomeSecondsAfterWake()
    {
        Fixture f;
        // Even a fresh read does not wake the car. It reports asleep and leaves data and fetchedAt
        // unset, so a reader must not count on either being there.
        auto read = Json::decode<VehicleRead>(f.get(QStringLiteral("/nimbo/api/vehicle?mode=fresh")).body);
        QVERIFY2(read.ok(), qPrintable(read.error().message));
        QCOMPARE(read->state, CarState::asleep);
        QVERIFY(!read->data && !read->fetchedAt);

        // The wake request is answered at once, before the car is up; callers learn the result
        // from a later read.
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/wake")).body, QByteArray(R"({"ok":true})"));
        // Three seconds are too few for the car to wake, so it must still be asleep.
        f.advance(3);
        QCOMPARE(Json::decode<VehicleRead>(f.get(QStringLiteral("/nimbo/api/vehicle?mode=fresh")).body)->state,
            CarState::asleep);
        // This brings the total to 15 simulated seconds, past the longest wake time of 12.
        f.advance(12);
        read = Json::decode<VehicleRead>(f.get(QStringLiteral("/nimbo/api/vehicle?mode=fresh")).body);
        QCOMPARE(read->state, CarState::online);
        QVERIFY(read->data && read->fetchedAt);
        // The fetch time comes from the simulated clock, so it can be compared exactly.
        QCOMPARE(*read->fetchedAt, f.server->account().now().unixMillis());
        // Each of these sections carries its own timestamp, and a missing section fails with its
        // name as the message.
        for (const char* section : { "charge_state", "climate_state", "drive_state", "vehicle_state" }) {
            const JSONTree* s = read->data->find(section);
            QVERIFY2(s && s->find("timestamp"), section);
        }
        QVERIFY(read->data->find("gui_settings") && read->data->find("display_name"));
        // The snapshot has to agree with the vehicle read about the car being online.
        QCOMPARE(Json::decode<Snapshot>(f.get(QStringLiteral("/nimbo/api/state")).body)->state.online, true);
    }

    void acceleratedClockWakesTheCar()
    {
        ServerOptions options;
        // One real second counts as 60 simulated ones. A Fixture would replace the clock with its
        // hand-driven one, so this test builds the server directly.
        options.speed = 60;
        NimboServer server(options);
        QVERIFY(server.start().ok());
        QNetworkAccessManager http;
        auto call = [&](const QByteArray& method, const char* path) {
            QNetworkRequest request(server.baseUrl().resolved(QUrl(QString::fromLatin1(path))));
            request.setRawHeader("authorization", "Bearer " + server.deviceToken().toUtf8());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            QNetworkReply* reply
                = http.sendCustomRequest(request, method, method == "POST" ? QByteArray("{}") : QByteArray());
            spinUntil([reply] { return reply->isFinished(); });
            // deleteLater only schedules the deletion for the event loop, so the body can still be
            // read on the next line.
            reply->deleteLater();
            return reply->readAll();
        };
        // The wait below sends a new read on each check until the car is online. Its limit of two
        // real seconds equals 120 simulated ones, ten times the longest wake.
        call("POST", "/nimbo/api/wake");
        // 6 to 12 simulated seconds are at most 0.2 s of real time.
        QVERIFY(spinUntil(
            [&] {
                return Json::decode<VehicleRead>(call("GET", "/nimbo/api/vehicle?mode=fresh"))->state
                    == CarState::online;
            },
            std::chrono::seconds(2)));
    }

    void commandGoesScheduledSendingSentOnTheLiveStream()
    {
        Fixture f;
        LiveClient live(*f.server, f.server->deviceToken());
        QVERIFY(live.open());
        // The car starts unlocked, so finding it locked at the end proves that the command reached
        // it.
        f.post(QStringLiteral("/admin/car"), R"({"locked":false})");

        const Answer a = f.post(
            QStringLiteral("/nimbo/api/commands"), commandBody(QStringLiteral("door_lock"), QStringLiteral("mac:1")));
        QCOMPARE(a.status, 200);
        const auto record = Json::decode<CommandRecord>(a.body);
        QCOMPARE(record->state, CommandState::scheduled);
        QCOMPARE(record->origin, Origin::manual);
        // The command is held for the 10 second undo window, 10000 in the milliseconds used here.
        // Undo ends exactly when sending begins, because door_lock can only be undone by
        // cancelling it before it is sent.
        QCOMPARE(*record->sendAt, record->createdAt + 10000);
        QCOMPARE(record->undoUntil, record->sendAt);
        QCOMPARE(
            Json::decode<Snapshot>(f.get(QStringLiteral("/nimbo/api/state")).body)->pending.size(), std::size_t(1));

        // The car is asleep: sending wakes it first.
        for (int i = 0; i < 40; ++i)
            f.advance(1);
        // Forty one-second steps cover the 10 seconds of waiting and up to 12 of waking, with 18
        // to spare. The frames travel over a real socket and may arrive after the clock has moved,
        // so their arrival is waited for separately.
        QVERIFY(spinUntil([&] {
            auto records = live.payloads<CommandRecord>("command", "record");
            return !records.empty() && records.back().state == CommandState::sent;
        }));
        std::vector<CommandState> states;
        // Filtering by id keeps records of other commands out of the sequence.
        for (const CommandRecord& r : live.payloads<CommandRecord>("command", "record"))
            if (r.id == record->id)
                states.push_back(r.state);
        // The whole sequence is compared, so a skipped, repeated or reordered state fails, and not
        // just a wrong last one.
        QCOMPARE(
            states, (std::vector<CommandState> { CommandState::scheduled, CommandState::sending, CommandState::sent }));
        const auto after = Json::decode<Snapshot>(f.get(QStringLiteral("/nimbo/api/state")).body);
        QVERIFY(after->pending.empty());
        QCOMPARE(after->state.locked, std::optional<bool>(true));

        // The same key again is the same command, not a second one.
        const auto again
            = Json::decode<CommandRecord>(f.post(QStringLiteral("/nimbo/api/commands"),
                                               commandBody(QStringLiteral("door_lock"), QStringLiteral("mac:1")))
                                              .body);
        // The key still holds after the command was sent, so a client that repeats a request whose
        // answer it lost does not lock the car twice.
        QCOMPARE(again->id, record->id);
    }

    // States are stored in the table as int and the record's state is cast to match. The rows
    // follow the policy for manual commands, where honk_horn is scheduled like the rest although
    // it has no undo.
    void policyDecidesWhatIsSent_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("state");
        QTest::newRow("blocked") << QStringLiteral("door_unlock") << 403 << int(CommandState::refused);
        QTest::newRow("unknown") << QStringLiteral("open_frunk") << 403 << int(CommandState::refused);
        QTest::newRow("manual only") << QStringLiteral("honk_horn") << 200 << int(CommandState::scheduled);
        QTest::newRow("automatable") << QStringLiteral("charge_stop") << 200 << int(CommandState::scheduled);
    }
    void policyDecidesWhatIsSent()
    {
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(int, state);
        Fixture f;
        const Answer a
            = f.post(QStringLiteral("/nimbo/api/commands"), commandBody(command, QStringLiteral("mac:") + command));
        QCOMPARE(a.status, status);
        // A refused command is answered with 403 and still carries a full record, not an error
        // body.
        const auto record = Json::decode<CommandRecord>(a.body);
        QVERIFY2(record.ok(), qPrintable(record.error().message));
        QCOMPARE(int(record->state), state);
        // A refusal reason is present exactly when the command was refused.
        QCOMPARE(record->refusal.has_value(), status == 403);
    }

    void undoAndConfirmation()
    {
        Fixture f;
        const auto record
            = Json::decode<CommandRecord>(f.post(QStringLiteral("/nimbo/api/commands"),
                                               commandBody(QStringLiteral("charge_stop"), QStringLiteral("k1")))
                                              .body);
        // Five seconds into the 10 second window the command has not been sent, so undo succeeds.
        f.advance(5);
        const Answer undone = f.post(QStringLiteral("/nimbo/api/commands/") + record->id + QStringLiteral("/undo"));
        QCOMPARE(undone.status, 200);
        QCOMPARE(Json::decode<UndoResult>(undone.body)->record.state, CommandState::undone);

        // A new key is needed: with k1 the server would hand back the command that was just
        // undone.
        const auto late
            = Json::decode<CommandRecord>(f.post(QStringLiteral("/nimbo/api/commands"),
                                               commandBody(QStringLiteral("charge_stop"), QStringLiteral("k2")))
                                              .body);
        // At 11 seconds the window has closed. The command exists but can't be undone any more,
        // which is a conflict (409), while an unknown id is not found (404).
        f.advance(11);
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/commands/") + late->id + QStringLiteral("/undo")).status, 409);
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/commands/nope/undo")).status, 404);

        // Automated commands wait for the owner.
        const auto proposed = Json::decode<CommandRecord>(
            f.post(QStringLiteral("/admin/propose"), R"({"command":"charge_start"})").body);
        // A proposal does not start its countdown by itself. It waits in awaiting_confirm, and the
        // snapshot's action asks the owner to confirm.
        QCOMPARE(proposed->state, CommandState::awaiting_confirm);
        QCOMPARE(proposed->origin, Origin::automated);
        QCOMPARE(Json::decode<Snapshot>(f.get(QStringLiteral("/nimbo/api/state")).body)->action.kind,
            QStringLiteral("confirm"));
        // Confirming moves the command on to scheduled, the state a manual one starts in.
        // Declining only fits a command that is still waiting, so it now gives 409.
        const auto confirmed = Json::decode<CommandRecord>(
            f.post(QStringLiteral("/nimbo/api/commands/") + proposed->id + QStringLiteral("/confirm")).body);
        QCOMPARE(confirmed->state, CommandState::scheduled);
        QCOMPARE(
            f.post(QStringLiteral("/nimbo/api/commands/") + proposed->id + QStringLiteral("/decline")).status, 409);
        QCOMPARE(f.post(QStringLiteral("/admin/propose"), R"({"command":"honk_horn"})").status, 400); // manual only
    }

    void sameSeedSameCarsAndHistory()
    {
        // Each call starts a new server at the same fixed time and advances it equally, so the
        // seed is the only thing that can make the answers differ.
        auto bodies = [](std::uint64_t seed) {
            ServerOptions options;
            options.seed = seed;
            Fixture f(options);
            f.advance(3 * 3600);
            QStringList out;
            // Forty days are 3,456,000,000 milliseconds, more than a 32-bit int can hold, so the
            // factor is a double.
            const double from = f.now.unixMillis() - 40 * 86400000.0;
            // The casts to qint64 make arg() print plain digits; a double this large would come
            // out in exponent form.
            const QString range = QStringLiteral("?from=%1&to=%2").arg(qint64(from)).arg(qint64(f.now.unixMillis()));
            // The order matters: index 0 is compared between seeds and index 1 is decoded as
            // drives below.
            const QStringList paths { QStringLiteral("/nimbo/api/vehicles"),
                QString(QStringLiteral("/nimbo/api/drives") + range),
                QString(QStringLiteral("/nimbo/api/charges") + range),
                QString(QStringLiteral("/nimbo/api/events") + range), QStringLiteral("/nimbo/api/vehicle?mode=cached"),
                QStringLiteral("/nimbo/api/state") };
            for (const QString& path : paths)
                out << QString::fromUtf8(f.get(path).body);
            return out;
        };
        const QStringList first = bodies(7);
        QCOMPARE(bodies(7), first);
        const QStringList other = bodies(8);
        // Only the vehicle list has to differ between seeds; the other answers are not compared.
        QVERIFY(other[0] != first[0]);
        // The server has just started, so these drives come from generated history before its
        // start time.
        QVERIFY(Json::decode<std::vector<Drive>>(first[1].toUtf8())->size() >= 30);
    }

    void recordsRequestsAsSeen()
    {
        Fixture f;
        // The escaped space in the query shows whether the log keeps the raw text or a decoded
        // one.
        f.call("POST", QStringLiteral("/nimbo/api/ask?x=a%20b"), R"({"question":"How much charge?"})");
        const auto seen = Json::decode<std::vector<SeenRequest>>(f.get(QStringLiteral("/admin/requests")).body);
        QVERIFY2(seen.ok(), qPrintable(seen.error().message));
        // Reading the log is itself a request, so recording admin calls would change the very
        // thing being checked.
        QCOMPARE(seen->size(), std::size_t(1)); // admin requests are not recorded
        const SeenRequest& r = seen->front();
        QCOMPARE(r.method, QStringLiteral("POST"));
        QCOMPARE(r.path, QStringLiteral("/nimbo/api/ask"));
        // The query is stored apart from the path, without the question mark and still
        // percent-encoded.
        QCOMPARE(r.query, QStringLiteral("x=a%20b"));
        QCOMPARE(r.body, QStringLiteral(R"({"question":"How much charge?"})"));
        // Header names are looked up in lower case, and the values are kept in full, the token
        // included.
        QCOMPARE(*r.headers.find("authorization")->string(), "Bearer " + f.server->deviceToken().toStdString());
        QCOMPARE(*r.headers.find("content-type")->string(), std::string("application/json"));
        f.call("DELETE", QStringLiteral("/admin/requests"));
        QCOMPARE(f.get(QStringLiteral("/admin/requests")).body, QByteArray("[]"));
    }

    void signInPairingAndVehicleChoice()
    {
        ServerOptions options;
        // A fresh account has no sign-in and no chosen car, so the test can walk through the steps
        // in order: sign in, pair, choose a car.
        options.account = AccountStage::fresh;
        options.vehicles = 2;
        Fixture f(options);
        auto tree = JSONTree::decode(f.get(QStringLiteral("/nimbo/api/connection")).body);
        // The key names are checked on the raw tree, so this covers what is on the wire and not
        // what a record type makes of it.
        for (const char* key : { "signedIn", "loginRequired", "vehicleSelected", "connected", "pairingLink" })
            QVERIFY2(tree->find(key), key);
        // The device token is accepted here; the 401 comes from the account not being signed in.
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 401);

        const auto url
            = Json::decode<URLBody>(f.post(QStringLiteral("/nimbo/api/oauth/start"), R"({"local":true})").body);
        QVERIFY(url.ok());
        // The sign-in page is opened without the device token, as a browser would do it. Only the
        // path and query of the returned address are used, and call() resolves them against the
        // running server.
        QCOMPARE(f.call("GET", QUrl(url->url).path() + u'?' + QUrl(url->url).query(), {}, noToken).status, 200);
        // The address works once. Using it again, or making up a state value, gives 400.
        QCOMPARE(f.call("GET", QUrl(url->url).path() + u'?' + QUrl(url->url).query(), {}, noToken).status, 400); // used
        QCOMPARE(f.call("GET", QStringLiteral("/oauth/page?state=guessed"), {}, noToken).status, 400);
        QCOMPARE(Json::decode<ConnectionStatus>(f.get(QStringLiteral("/nimbo/api/connection")).body)->signedIn, true);

        // Pairing takes a while to be confirmed: the first two requests report false and the third
        // reports true, so a client has to ask again.
        QCOMPARE(Json::decode<Paired>(f.post(QStringLiteral("/nimbo/api/pairing")).body)->paired, false);
        QCOMPARE(Json::decode<Paired>(f.post(QStringLiteral("/nimbo/api/pairing")).body)->paired, false);
        QCOMPARE(Json::decode<Paired>(f.post(QStringLiteral("/nimbo/api/pairing")).body)->paired, true);

        // Signing in and pairing choose no car, so vehicle data is still a conflict at this point.
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/vehicle?mode=cached")).status, 409);
        const auto cars = Json::decode<std::vector<VehicleChoice>>(f.get(QStringLiteral("/nimbo/api/vehicles")).body);
        QCOMPARE(cars->size(), std::size_t(2));
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/vehicles/select"), R"({"vin":"nope"})").status, 404);
        // The second car is selected, so a server that simply kept to the first one would fail the
        // last check.
        const QByteArray select = Json::encode(SelectBody { cars->at(1).vin }).value();
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/vehicles/select"), select).body, QByteArray(R"({"ok":true})"));
        QCOMPARE(Json::decode<Connection>(f.get(QStringLiteral("/nimbo/api/connection")).body)->connected, true);
        QCOMPARE(Json::decode<Snapshot>(f.get(QStringLiteral("/nimbo/api/state")).body)->state.vin, cars->at(1).vin);
    }

    // Each row is one bad request with its expected status: 400 for unusable input, 404 for an
    // unknown path and 405 for a known path with the wrong method.
    void badInputGetsAClearError_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("mode missing") << QByteArray("GET") << QStringLiteral("/nimbo/api/vehicle") << QByteArray()
                                      << 400;
        QTest::newRow("from not a number")
            << QByteArray("GET") << QStringLiteral("/nimbo/api/drives?from=x&to=1") << QByteArray() << 400;
        QTest::newRow("start time not ISO")
            << QByteArray("GET") << QStringLiteral("/nimbo/api/charging-history?startTime=yesterday") << QByteArray()
            << 400;
        QTest::newRow("command body not JSON")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/commands") << QByteArray("{") << 400;
        QTest::newRow("params not an object")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/commands")
            << QByteArray(R"({"command":"door_lock","params":[],"reason":"","idempotencyKey":"k"})") << 400;
        // Params must be an object of plain values. An object or array nested inside it is
        // refused, even for a command that is otherwise allowed.
        QTest::newRow("params holding an object")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/commands")
            << QByteArray(R"({"command":"charge_start","params":{"percent":{"x":1}},"reason":"","idempotencyKey":"k"})")
            << 400;
        QTest::newRow("params holding an array")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/commands")
            << QByteArray(R"({"command":"charge_start","params":{"percent":[80]},"reason":"","idempotencyKey":"k"})")
            << 400;
        QTest::newRow("plan inputs missing")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/plan") << QByteArray("{}") << 400;
        // Latitude ends at 90 degrees, so 91 is valid JSON that names no place.
        QTest::newRow("home off the earth") << QByteArray("POST") << QStringLiteral("/nimbo/api/settings")
                                            << QByteArray(R"({"home":{"lat":91,"lon":0}})") << 400;
        QTest::newRow("wrong method") << QByteArray("GET") << QStringLiteral("/nimbo/api/wake") << QByteArray() << 405;
        QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/nimbo/api/nothing") << QByteArray()
                                      << 404;
        QTest::newRow("unknown command action")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/commands/cmd-1/redo") << QByteArray() << 404;
        // Paths are matched whole: a longer path that begins like a known one is still unknown.
        QTest::newRow("a path one segment too long")
            << QByteArray("GET") << QStringLiteral("/nimbo/api/vehicle/readings/all") << QByteArray() << 404;
        // For this path a missing WebSocket upgrade is reported before the method is looked at, so
        // a POST gives 400 and not 405.
        QTest::newRow("live without a WebSocket, any method")
            << QByteArray("POST") << QStringLiteral("/nimbo/api/live") << QByteArray() << 400;
    }
    void badInputGetsAClearError()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        Fixture f;
        const Answer a = f.call(method, path, body);
        QCOMPARE(a.status, status);
        // The 404 and 405 rows are included: each of these failures must carry a decodable error
        // body, not just a status.
        QVERIFY(Json::decode<ErrorBody>(a.body)->error.has_value());
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 200); // still serving
    }

    // A 405 has to list the permitted methods in its Allow header. The text is compared exactly,
    // so the order GET, POST is part of what is pinned.
    void wrongMethodsNameTheRightOnes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("allow");
        QTest::newRow("GET wake") << QByteArray("GET") << QStringLiteral("/nimbo/api/wake") << QByteArray("POST");
        QTest::newRow("POST state") << QByteArray("POST") << QStringLiteral("/nimbo/api/state") << QByteArray("GET");
        QTest::newRow("DELETE plan") << QByteArray("DELETE") << QStringLiteral("/nimbo/api/plan")
                                     << QByteArray("GET, POST");
        QTest::newRow("PUT undo") << QByteArray("PUT") << QStringLiteral("/nimbo/api/commands/cmd-1/undo")
                                  << QByteArray("POST");
        QTest::newRow("GET admin account") << QByteArray("GET") << QStringLiteral("/admin/account") << QByteArray("POST");
    }
    void wrongMethodsNameTheRightOnes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, allow);
        Fixture f;
        const Answer a = f.call(method, path, method == "GET" ? QByteArray() : QByteArray("{}"));
        QCOMPARE(a.status, 405);
        QCOMPARE(a.allow, allow);
    }

    // A body past the limit is refused while it arrives, before the server holds it.
    void requestBodiesHaveALimit()
    {
        Fixture f;
        // The text around the letters adds 15 bytes, so the body ends up just that much over the
        // limit.
        const QByteArray question = "{\"question\":\"" + QByteArray(NimboServer::maxRequestBody, 'a') + "\"}";
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/ask"), question).status, 413);

        // 300 MB announced: the answer comes after a few MB, and the rest need not follow.
        QTcpSocket socket;
        // A raw socket is needed to announce a length and then send only part of it.
        socket.connectToHost(QHostAddress::LocalHost, f.server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("POST /nimbo/api/ask HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n"
                     "authorization: Bearer "
            + f.server->deviceToken().toLatin1() + "\r\ncontent-length: 314572800\r\n\r\n");
        // At most 64 pieces of 64 KiB are sent, 4 MiB in all, far less than the 300 MiB announced.
        // An answer therefore proves that the server did not wait for the whole body.
        const QByteArray piece(64 * 1024, 'a');
        QByteArray answer;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        for (int sent = 0; sent < 64 && answer.isEmpty(); ++sent) {
            socket.write(piece);
            // The wait also ends when an answer arrives, because a server that has stopped reading
            // may leave bytes unsent.
            spinUntil([&] { return socket.bytesToWrite() == 0 || !answer.isEmpty(); }, std::chrono::seconds(2));
        }
        // The blank line followed by a brace marks the start of the JSON body, so the headers are
        // complete by then.
        QVERIFY(spinUntil([&] { return answer.contains("\r\n\r\n{"); }));
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(100).constData());
        QVERIFY(answer.contains("too_large"));
        // A request refused for its size must not turn up in the log either.
        QVERIFY(f.server->seenRequests().empty() || f.server->seenRequests().back().path != u"/nimbo/api/ask");

        // Still serving.
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, 200);
    }

    void requestLogKeepsTheStartOfBodies()
    {
        Fixture f;
        // At 100 KiB the body is under the request limit but over what the log keeps, so it is
        // answered normally and shortened only in the log.
        const QByteArray question = "{\"question\":\"" + QByteArray(100 * 1024, 'a') + "\"}";
        QCOMPARE(f.post(QStringLiteral("/nimbo/api/ask"), question).status, 200);
        const auto seen = f.server->seenRequests();
        QCOMPARE(seen.size(), std::size_t(1));
        // The body is plain ASCII, so its length in characters equals its length in bytes, and it
        // can be compared with keptBytes directly.
        QCOMPARE(seen.front().body.size(), RequestLog::keptBytes);
        QVERIFY(question.startsWith(seen.front().body.toUtf8()));
    }

    // The live stream is refused as /state is while there is no car to stream.
    void liveNeedsACar_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("status");
        QTest::newRow("fresh account") << int(AccountStage::fresh) << 401;
        QTest::newRow("signed in, no car chosen") << int(AccountStage::signedIn) << 409;
    }
    void liveNeedsACar()
    {
        QFETCH(int, stage);
        QFETCH(int, status);
        ServerOptions options;
        // The stage travels through the test table as an int and is turned back into the enum
        // here.
        options.account = AccountStage(stage);
        Fixture f(options);
        QCOMPARE(f.get(QStringLiteral("/nimbo/api/state")).status, status);
        LiveClient refused(*f.server, f.server->deviceToken());
        QVERIFY(!refused.open());
        // The handshake's status is looked for in the socket's error text, so a refusal for some
        // other reason doesn't pass.
        QVERIFY2(refused.socket.errorString().contains(QString::number(status)), qPrintable(refused.socket.errorString()));
        // A refused client must not be counted as a live connection.
        QCOMPARE(f.server->liveConnections(), 0);
    }

    void everyEndpointAnswersItsRecord()
    {
        Fixture f;
        f.advance(6 * 3600);
        const QString range = QStringLiteral("?from=0&to=%1").arg(qint64(f.now.unixMillis()));
        // The record argument serves only to name the type to decode. A failed check returns from
        // the lambda alone, so the test is marked as failed but the endpoints after it are still
        // tried.
        auto decodes = [&](auto record, const QByteArray& method, const QString& path, const QByteArray& body = "{}") {
            const Answer a = f.call(method, QStringLiteral("/nimbo/api") + path, method == "GET" ? QByteArray() : body);
            QVERIFY2(a.status == 200,
                qPrintable(path + u' ' + QString::number(a.status) + u' ' + QString::fromUtf8(a.body)));
            auto decoded = Json::decode<decltype(record)>(a.body);
            QVERIFY2(decoded.ok(), qPrintable(path + u' ' + decoded.error().message));
        };
        decodes(Snapshot {}, "GET", QStringLiteral("/state"));
        decodes(std::vector<Drive> {}, "GET", QStringLiteral("/drives") + range);
        decodes(std::vector<Charge> {}, "GET", QStringLiteral("/charges") + range);
        decodes(std::vector<Unobserved> {}, "GET", QStringLiteral("/unobserved") + range);
        decodes(std::vector<NimboEvent> {}, "GET", QStringLiteral("/events") + range);
        decodes(AskResult {}, "POST", QStringLiteral("/ask"), R"({"question":"what does it cost?"})");
        decodes(Connection {}, "GET", QStringLiteral("/connection"));
        // The same answer is decoded twice because two record types read it, and both have to fit.
        decodes(ConnectionStatus {}, "GET", QStringLiteral("/connection"));
        decodes(OK {}, "POST", QStringLiteral("/settings"), R"({"home":{"lat":37.4,"lon":-122.1}})");
        decodes(OK {}, "POST", QStringLiteral("/billing"), R"({"paymentMethodAdded":true,"limitUsd":25})");
        decodes(PreflightResult {}, "POST", QStringLiteral("/telemetry/preflight"));
        decodes(std::vector<BufferedReading> {}, "GET", QStringLiteral("/vehicle/readings?since=0"));
        decodes(std::vector<SuperchargerSession> {}, "GET",
            QStringLiteral("/charging-history?startTime=2020-01-01T00:00:00Z"));
        decodes(JSONTree {}, "GET", QStringLiteral("/release-notes?staged=false"));
        // The fields are filled by position, so their order has to follow PlanInputs. The event
        // lies 86,400,000 milliseconds ahead, one day after the simulated present.
        const PlanInputs inputs { { QStringLiteral("Dentist"), f.now.unixMillis() + 86400000.0, 30 }, 12, 40, 75, 7.7,
            60, 250 };
        const auto plan
            = Json::decode<Plan>(f.post(QStringLiteral("/nimbo/api/plan"), Json::encode(inputs).value()).body);
        QVERIFY(plan.ok());
        QCOMPARE(plan->state, QStringLiteral("proposed"));
        // A proposed plan must already name its commands; an empty list would decode just as well.
        QVERIFY(!plan->commandIds.empty());
        // The plan is read back before it is approved, and the approval uses the id from the first
        // answer, so the plan has to be created above.
        decodes(Plan {}, "GET", QStringLiteral("/plan"));
        decodes(Plan {}, "POST", QStringLiteral("/plan/") + plan->id + QStringLiteral("/approve"));
        // An empty array also decodes, so the earlier check on this path would pass without data.
        // This one requires at least one session.
        QVERIFY(!Json::decode<std::vector<SuperchargerSession>>(
            f.get(QStringLiteral("/nimbo/api/charging-history?startTime=2020-01-01T00:00:00Z")).body)
                     ->empty());
    }
};

// The sockets and timers need an event loop but no GUI, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
