#include "Foundation/ServerURL.h"
#include "Foundation/Coord.h"
#include "NimboServer.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/CommandRecord.h"
#include "Client/DeviceToken.h"
#include "Records/HistoryRecords.h"
#include "Records/JSONValue.h"
#include "Records/LiveMessage.h"
#include "Client/LiveService.h"
#include "Records/Plan.h"
#include "Records/Snapshot.h"
#include "RawServer.h"
#include "TaskRunner.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace TestSupport;

namespace {
// One operation of the client, run to its end; the test looks at what the server saw.
struct Call {
    std::function<void(LiveService&)> run;
};

template<class T> LinkFailure failureOf(const std::optional<LinkResult<T>>& result)
{
    if (!result)
        return LinkFailure(Error { QStringLiteral("the call did not finish") });
    if (result->ok())
        return LinkFailure(Error { QStringLiteral("the call succeeded") });
    return result->error();
}

QString text(const LinkFailure& failure)
{
    return failure.message();
}
} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(LinkFailure)

class LiveServiceTest : public QObject {
    Q_OBJECT

private:
    // What the last Call of a table failed with.
    static inline LinkFailure m_failure;
    std::unique_ptr<NimboServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<LiveService> m_service;

    void useIssuedToken() { qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8()); }
    SeenRequest lastSeen() const
    {
        const auto seen = m_server->seenRequests();
        return seen.empty() ? SeenRequest {} : seen.back();
    }
    static QString header(const SeenRequest& request, std::string_view name)
    {
        const JSONTree* value = request.headers.find(name);
        return value && value->qstring() ? *value->qstring() : QString();
    }

private slots:
    void initTestCase()
    {
        // No keychain either: only the variable supplies a token.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", "/nonexistent");
        m_server = std::make_unique<NimboServer>(ServerOptions {});
        QVERIFY2(m_server->start().ok(), "the reference server did not start");
        m_session = std::make_unique<QNetworkAccessManager>();
        m_service = std::make_unique<LiveService>(m_server->baseUrl(), m_session.get());
    }

    void init()
    {
        useIssuedToken();
        m_server->clearFaults();
        m_server->clearSeenRequests();
    }

    void requestsAsTheServerSeesThem_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body"); // empty: no body and no content type

        const Date oneAndAHalfSeconds = Date::fromUnixMillis(1500);
        const Date later = Date::fromUnixMillis(1765879200999.9);
        QTest::newRow("snapshot") << Call { [](LiveService& s) { finish(s.snapshot()); } } << "GET"
                                  << "/state"
                                  << ""
                                  << "";
        QTest::newRow("wake") << Call { [](LiveService& s) { finish(s.wake()); } } << "POST"
                              << "/wake"
                              << ""
                              << "{}";
        QTest::newRow("fresh read") << Call { [](LiveService& s) { finish(s.vehicle(true)); } } << "GET"
                                    << "/vehicle"
                                    << "mode=fresh"
                                    << "";
        QTest::newRow("cached read") << Call { [](LiveService& s) { finish(s.vehicle(false)); } } << "GET"
                                     << "/vehicle"
                                     << "mode=cached"
                                     << "";
        QTest::newRow("release notes") << Call { [](LiveService& s) { finish(s.releaseNotes(false)); } } << "GET"
                                       << "/release-notes"
                                       << "staged=false"
                                       << "";
        QTest::newRow("drives") << Call { [=](LiveService& s) { finish(s.drives(oneAndAHalfSeconds, later)); } }
                                << "GET"
                                << "/drives"
                                << "from=1500&to=1765879200999"
                                << "";
        QTest::newRow("charges") << Call { [=](LiveService& s) { finish(s.charges(oneAndAHalfSeconds, later)); } }
                                 << "GET"
                                 << "/charges"
                                 << "from=1500&to=1765879200999"
                                 << "";
        QTest::newRow("readings") << Call { [=](LiveService& s) { finish(s.readings(later)); } } << "GET"
                                  << "/vehicle/readings"
                                  << "since=1765879200999"
                                  << "";
        QTest::newRow("charging history") << Call { [=](LiveService& s) { finish(s.chargingHistory(later)); } } << "GET"
                                          << "/charging-history"
                                          << "startTime=2025-12-16T10:00:00Z"
                                          << "";
        QTest::newRow("sign-in on this computer") << Call { [](LiveService& s) { finish(s.oauthURL()); } } << "POST"
                                                  << "/oauth/start"
                                                  << ""
                                                  << R"({"local":true})";
        QTest::newRow("send")
            << Call { [](LiveService& s) {
                   finish(s.send(QStringLiteral("charge_start"), { { QStringLiteral("percent"), JSONValue(80) } },
                       QStringLiteral("Owner asked"), QStringLiteral("mac:1")));
               } }
            << "POST"
            << "/commands"
            << ""
            << R"({"command":"charge_start","params":{"percent":80},"reason":"Owner asked","idempotencyKey":"mac:1"})";
        QTest::newRow("confirm") << Call { [](LiveService& s) { finish(s.confirm(QStringLiteral("cmd-9"))); } }
                                 << "POST"
                                 << "/commands/cmd-9/confirm"
                                 << ""
                                 << "{}";
        QTest::newRow("undo") << Call { [](LiveService& s) { finish(s.undo(QStringLiteral("cmd-9"))); } } << "POST"
                              << "/commands/cmd-9/undo"
                              << ""
                              << "{}";
        QTest::newRow("approve plan") << Call { [](LiveService& s) { finish(s.approvePlan(QStringLiteral("p1"))); } }
                                      << "POST"
                                      << "/plan/p1/approve"
                                      << ""
                                      << "{}";
        QTest::newRow("home") << Call { [](LiveService& s) {
            finish(s.setHome(Coord { 37.5, -122.25 }));
        } } << "POST"
                              << "/settings"
                              << ""
                              << R"({"home":{"lat":37.5,"lon":-122.25}})";
        QTest::newRow("billing") << Call { [](LiveService& s) { finish(s.setBilling(true, 12.5)); } } << "POST"
                                 << "/billing"
                                 << ""
                                 << R"({"paymentMethodAdded":true,"limitUsd":12.5})";
        QTest::newRow("select") << Call { [](LiveService& s) { finish(s.select(QStringLiteral("VIN1"))); } } << "POST"
                                << "/vehicles/select"
                                << ""
                                << R"({"vin":"VIN1"})";
        QTest::newRow("ask") << Call { [](LiveService& s) { finish(s.ask(QStringLiteral("Locked?"))); } } << "POST"
                             << "/ask"
                             << ""
                             << R"({"question":"Locked?"})";
        QTest::newRow("pairing") << Call { [](LiveService& s) { finish(s.keyPaired()); } } << "POST"
                                 << "/pairing"
                                 << ""
                                 << "{}";
        QTest::newRow("preflight") << Call { [](LiveService& s) { finish(s.preflight()); } } << "POST"
                                   << "/telemetry/preflight"
                                   << ""
                                   << "{}";
        QTest::newRow("status") << Call { [](LiveService& s) { finish(s.connectionStatus()); } } << "GET"
                                << "/connection"
                                << ""
                                << "";
    }

    void requestsAsTheServerSeesThem()
    {
        QFETCH(Call, call);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, body);

        call.run(*m_service);
        const auto seen = m_server->seenRequests();
        QCOMPARE(seen.size(), std::size_t(1));
        const SeenRequest& request = seen.front();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, QString(u"/nimbo/api" + path));
        QCOMPARE(request.query, query);
        QCOMPARE(request.body, body);
        QCOMPARE(header(request, "authorization"), QString(u"Bearer " + m_server->deviceToken()));
        QCOMPARE(header(request, "content-type"), body.isEmpty() ? QString() : QStringLiteral("application/json"));
    }

    void proposedPlanCarriesItsInputs()
    {
        PlanInputs inputs;
        inputs.event = { QStringLiteral("Dentist"), 1765890000000, 25 };
        inputs.soc = 40;
        inputs.packKwh = 75;
        finish(m_service->proposePlan(inputs));
        const SeenRequest request = lastSeen();
        QCOMPARE(request.path, QStringLiteral("/nimbo/api/plan"));
        QCOMPARE(Json::decode<PlanInputs>(request.body.toUtf8()).valueOr({}), inputs);
    }

    void tokenIsReadForEveryRequest()
    {
        QVERIFY(m_service->hasDeviceToken());
        qputenv("NIMBO_DEVICE_TOKEN", "replaced-token");
        const auto result = finish(m_service->snapshot());
        QCOMPARE(header(lastSeen(), "authorization"), QStringLiteral("Bearer replaced-token"));
        QCOMPARE(failureOf(result), LinkFailure(LinkError::deviceNotAllowed()));
    }

    void withoutATokenNothingIsSent()
    {
        qputenv("NIMBO_DEVICE_TOKEN", "");
        QVERIFY(!m_service->hasDeviceToken());
        QCOMPARE(failureOf(finish(m_service->snapshot())), LinkFailure(LinkError::deviceNotAllowed()));
        QCOMPARE(failureOf(finish(m_service->wake())), LinkFailure(LinkError::deviceNotAllowed()));
        QVERIFY(m_server->seenRequests().empty());
    }

    void answersOutside2xx_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("retryAfter"); // replaces the fault's own header
        QTest::addColumn<LinkFailure>("expected");

        QTest::newRow("429 retry-after 5") << "rate-limit" << QByteArray() << LinkFailure(LinkError::rateLimited(5));
        QTest::newRow("429 retry-after 120")
            << "rate-limit" << QByteArray("120") << LinkFailure(LinkError::rateLimited(120));
        QTest::newRow("429 retry-after 2.5")
            << "rate-limit" << QByteArray("2.5") << LinkFailure(LinkError::rateLimited(2.5));
        QTest::newRow("429 retry-after a date")
            << "rate-limit" << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << LinkFailure(LinkError::rateLimited(60));
        QTest::newRow("429 retry-after with a unit")
            << "rate-limit" << QByteArray("7s") << LinkFailure(LinkError::rateLimited(60));
        QTest::newRow("429 retry-after nan")
            << "rate-limit" << QByteArray("nan") << LinkFailure(LinkError::rateLimited(60));
        // Values a clock cannot count to are kept within zero and a day.
        QTest::newRow("429 retry-after 1e308")
            << "rate-limit" << QByteArray("1e308") << LinkFailure(LinkError::rateLimited(86400));
        QTest::newRow("429 retry-after past a double")
            << "rate-limit" << QByteArray("1e400") << LinkFailure(LinkError::rateLimited(86400));
        QTest::newRow("429 retry-after 400 digits")
            << "rate-limit" << QByteArray(400, '9') << LinkFailure(LinkError::rateLimited(86400));
        QTest::newRow("429 retry-after negative")
            << "rate-limit" << QByteArray("-5") << LinkFailure(LinkError::rateLimited(0));
        QTest::newRow("429 retry-after -1e400")
            << "rate-limit" << QByteArray("-1e400") << LinkFailure(LinkError::rateLimited(0));
        QTest::newRow("429 retry-after 1e-400")
            << "rate-limit" << QByteArray("1e-400") << LinkFailure(LinkError::rateLimited(0));
        QTest::newRow("429 retry-after inf")
            << "rate-limit" << QByteArray("inf") << LinkFailure(LinkError::rateLimited(60));
        QTest::newRow("429 without retry-after")
            << "rate-limit-no-retry" << QByteArray() << LinkFailure(LinkError::rateLimited(60));
        QTest::newRow("500 with an error body")
            << "server-error" << QByteArray() << LinkFailure(LinkError::teslaUnavailable(30));
        QTest::newRow("503 retry-after 3")
            << "unavailable" << QByteArray() << LinkFailure(LinkError::teslaUnavailable(3));
        QTest::newRow("502 body not JSON")
            << "bad-gateway" << QByteArray() << LinkFailure(LinkError::teslaUnavailable(30));
        QTest::newRow("401 login code") << "login-required" << QByteArray()
                                        << LinkFailure(LinkError::teslaLoginRequired());
        QTest::newRow("401 other code") << "unauthorized" << QByteArray() << LinkFailure(LinkError::deviceNotAllowed());
        QTest::newRow("402") << "billing" << QByteArray() << LinkFailure(LinkError::billingRequired());
        QTest::newRow("403") << "forbidden" << QByteArray() << LinkFailure(LinkError::forbidden());
        QTest::newRow("409 no vehicle") << "no-vehicle" << QByteArray() << LinkFailure(LinkError::noVehicle());
        QTest::newRow("409 other code") << "conflict" << QByteArray() << LinkFailure(LinkError::server(409));
        QTest::newRow("412") << "partner-unregistered" << QByteArray() << LinkFailure(LinkError::partnerUnregistered());
        QTest::newRow("404") << "not-found" << QByteArray() << LinkFailure(LinkError::server(404));
    }

    void answersOutside2xx()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, retryAfter);
        QFETCH(LinkFailure, expected);
        auto parsed = parseFault(fault + u"@/vehicle");
        QVERIFY(parsed.ok());
        parsed->remaining = 1;
        parsed->retryAfter = retryAfter;
        m_server->addFault(*parsed);
        const auto result = finish(m_service->vehicle(true));
        QCOMPARE(text(failureOf(result)), text(expected));
        QCOMPARE(failureOf(result), expected);
    }

    void refusedCommandComesBackAsItsRecord()
    {
        const auto result = finish(m_service->send(
            QStringLiteral("door_unlock"), {}, QStringLiteral("Owner asked"), QStringLiteral("mac:refused")));
        QVERIFY(result && result->ok());
        QCOMPARE((*result)->state, CommandState::refused);
        QVERIFY((*result)->refusal.has_value());
    }

    void forbiddenOutsideSendIsAnError()
    {
        m_server->addFault(*parseFault(QStringLiteral("forbidden@/commands")));
        // A 403 on a confirm path is an ordinary failure.
        QCOMPARE(failureOf(finish(m_service->confirm(QStringLiteral("cmd-1")))), LinkFailure(LinkError::forbidden()));
        // A 403 on send whose body is no record fails on decoding, not as a LinkError.
        const auto sent
            = finish(m_service->send(QStringLiteral("charge_start"), {}, QStringLiteral("r"), QStringLiteral("mac:2")));
        const LinkFailure failure = failureOf(sent);
        QVERIFY2(std::holds_alternative<Error>(failure.reason), qPrintable(failure.message()));
    }

    void bodiesThatDoNotDecode_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("not JSON") << "bad-body@/wake";
        QTest::newRow("no ok key") << "wrong-shape@/wake";
    }

    void bodiesThatDoNotDecode()
    {
        QFETCH(QString, fault);
        m_server->addFault(*parseFault(fault));
        const LinkFailure failure = failureOf(finish(m_service->wake()));
        QVERIFY2(std::holds_alternative<Error>(failure.reason), qPrintable(failure.message()));
        // One sentence that says the answer could not be read, and why.
        const QString message = failure.message();
        QVERIFY2(message.startsWith(QStringLiteral("Nimbo could not read the server's answer to /wake: ")),
            qPrintable(message));
        QVERIFY2(message.endsWith(u'.') && !message.endsWith(QStringLiteral("..")), qPrintable(message));
        QVERIFY(message.size() > 52);
    }

    // The token goes to the configured server and nowhere else: a redirect ends the call.
    void redirectsAreNeverFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("elsewhere"); // the host the redirect points to

        const Call get { [](LiveService& s) { m_failure = failureOf(finish(s.snapshot())); } };
        const Call post { [](LiveService& s) { m_failure = failureOf(finish(s.wake())); } };
        const Call send { [](LiveService& s) {
            m_failure = failureOf(finish(
                s.send(QStringLiteral("charge_start"), {}, QStringLiteral("Owner asked"), QStringLiteral("mac:7"))));
        } };
        for (int status : { 301, 302, 307, 308 }) {
            for (const char* host : { "127.0.0.1", "127.0.0.2" }) {
                const QByteArray suffix = QByteArray::number(status) + " to " + host;
                QTest::newRow(QByteArray("GET " + suffix).constData()) << status << get << "/state" << host;
                QTest::newRow(QByteArray("POST " + suffix).constData()) << status << post << "/wake" << host;
                QTest::newRow(QByteArray("command " + suffix).constData()) << status << send << "/commands" << host;
            }
        }
    }

    void redirectsAreNeverFollowed()
    {
        QFETCH(int, status);
        QFETCH(Call, call);
        QFETCH(QString, path);
        QFETCH(QString, elsewhere);

        RawServer target([](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
        },
            QHostAddress(elsewhere));
        QVERIFY(target.listening());
        const QString moved = target.base().toString();
        RawServer redirector([&](QTcpSocket* socket, const QByteArray& head) {
            const QByteArray asked = head.split(' ').value(1);
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + moved.toLatin1() + asked
                + "\r\nContent-Length: 0\r\n\r\n");
        });
        LiveService service(redirector.base(), m_session.get());
        call.run(service);

        QCOMPARE(redirector.requests, 1);
        QTest::qWait(50);
        QCOMPARE(target.connections, 0);
        const QString message = m_failure.message();
        QVERIFY2(std::holds_alternative<Error>(m_failure.reason), qPrintable(message));
        QVERIFY2(message.contains(QString(moved + u"/nimbo/api" + path)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("set the server setting (or --server) to %1.").arg(moved)),
            qPrintable(message));
        QVERIFY(!message.contains(m_server->deviceToken()));
    }

    void redirectsWithoutAnAddress()
    {
        RawServer redirector([](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
        });
        LiveService service(redirector.base(), m_session.get());
        const LinkFailure failure = failureOf(finish(service.snapshot()));
        QCOMPARE(failure.message(),
            QStringLiteral("The Nimbo server answered 302, a redirect Nimbo does not follow; check the server setting "
                           "(or --server)."));
    }

    // Whatever happens to the connection, the server sees each call once.
    void callsReachTheServerOnce_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("wake") << Call { [](LiveService& s) { m_failure = failureOf(finish(s.wake())); } };
        QTest::newRow("command") << Call { [](LiveService& s) {
            m_failure = failureOf(finish(
                s.send(QStringLiteral("charge_start"), {}, QStringLiteral("Owner asked"), QStringLiteral("mac:8"))));
        } };
        QTest::newRow("undo") << Call { [](LiveService& s) {
            m_failure = failureOf(finish(s.undo(QStringLiteral("cmd-1"))));
        } };
        QTest::newRow("snapshot") << Call { [](LiveService& s) { m_failure = failureOf(finish(s.snapshot())); } };
    }

    void callsReachTheServerOnce()
    {
        QFETCH(Call, call);
        RawServer closing([](QTcpSocket* socket, const QByteArray&) { socket->abort(); });
        LiveService service(closing.base(), m_session.get());
        call.run(service);
        QTest::qWait(200);
        QCOMPARE(closing.requests, 1);
        QCOMPARE(closing.connections, 1);
        QVERIFY2(std::holds_alternative<LoadingFailure>(m_failure.reason), qPrintable(m_failure.message()));

        // A second call on the same service is a second request, not a third.
        call.run(service);
        QTest::qWait(200);
        QCOMPARE(closing.requests, 2);
    }

    // Answers far beyond anything the server sends end the call with a sentence.
    void answersBeyondTheLimits_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("endless");
        QTest::newRow("two gigabytes announced")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n") << QByteArray(64 * 1024, ' ');
        QTest::newRow("endless chunked body") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                              << QByteArray("10000\r\n" + QByteArray(65536, ' ') + "\r\n");
        QTest::newRow("endless headers") << QByteArray("HTTP/1.1 200 OK\r\n")
                                         << QByteArray("X-Filler: " + QByteArray(1000, 'a') + "\r\n");
    }

    void answersBeyondTheLimits()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, endless);
        RawServer server([&](QTcpSocket* socket, const QByteArray&) {
            socket->write(answer);
            writeForever(socket, endless);
        });
        LiveService service(server.base(), m_session.get());
        const LinkFailure failure = failureOf(finish(service.readings(Date::fromUnixMillis(0)), std::chrono::seconds(60)));
        QVERIFY2(std::holds_alternative<Error>(failure.reason), qPrintable(failure.message()));
        QVERIFY2(failure.message().contains(QStringLiteral("Nimbo stopped reading it.")), qPrintable(failure.message()));
        QVERIFY(spinUntil([&] { return server.open == 0; }));
    }

    // A token that could add header lines, or is not one, never leaves this computer.
    void malformedTokensAreNeverSent_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("line break") << QByteArray("abc\r\nX-Injected: 1");
        QTest::newRow("bare line feed") << QByteArray("abc\nX-Injected: 1");
        QTest::newRow("space") << QByteArray("abc def");
        QTest::newRow("tab") << QByteArray("abc\tdef");
        QTest::newRow("not ASCII") << QByteArray("t\xc3\xb6ken");
        QTest::newRow("control character") << QByteArray("abc\x7f");
        QTest::newRow("too long") << QByteArray(4097, 'a');
    }

    void malformedTokensAreNeverSent()
    {
        QFETCH(QByteArray, token);
        qputenv("NIMBO_DEVICE_TOKEN", token);
        QVERIFY(m_service->hasDeviceToken());
        for (const LinkFailure& failure :
            { failureOf(finish(m_service->snapshot())), failureOf(finish(m_service->wake())) }) {
            QVERIFY2(std::holds_alternative<Error>(failure.reason), qPrintable(failure.message()));
            QVERIFY(failure.message().contains(QStringLiteral("NIMBO_DEVICE_TOKEN or the keychain")));
            QVERIFY(!failure.message().contains(QString::fromUtf8(token)));
        }
        // The live stream tries again later and connects nowhere meanwhile.
        LiveStream stream = m_service->live();
        QTest::qWait(200);
        stream.stop();
        QVERIFY(m_server->seenRequests().empty());
    }

    void wellFormedTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("issued form") << "nimbo_0123456789abcdef";
        QTest::newRow("punctuation") << "a.b-c_d~e+f/g=h!";
        QTest::newRow("longest") << QString(4096, u'a');
    }

    void wellFormedTokens()
    {
        QFETCH(QString, token);
        QVERIFY(DeviceToken::isWellFormed(token));
    }

    void noPlanIsNothing()
    {
        const auto plan = finish(m_service->currentPlan());
        QVERIFY(plan && plan->ok());
        QCOMPARE(plan->value(), std::nullopt);
    }

    // An id from the server cannot reach another endpoint.
    void idsStayOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("sent");
        QTest::newRow("slash") << "../../wake" << true;
        QTest::newRow("query") << "x?y=1" << true;
        QTest::newRow("fragment") << "x#frag" << true;
        // A dot segment would be resolved on the way: such an id is never sent.
        QTest::newRow("dots") << ".." << false;
        QTest::newRow("dot") << "." << false;
    }

    void idsStayOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(bool, sent);
        const auto result = finish(m_service->confirm(id));
        if (!sent) {
            QVERIFY(m_server->seenRequests().empty());
            QCOMPARE(failureOf(result), LinkFailure(LinkError::deviceNotAllowed()));
            return;
        }
        const SeenRequest request = lastSeen();
        QCOMPARE(request.path, QString(u"/nimbo/api/commands/" + id + u"/confirm"));
        QCOMPARE(request.query, QString());
    }

    void cancellingAbortsASlowRequest()
    {
        Fault slow;
        slow.kind = FaultKind::slow;
        slow.delayMs = 5000;
        m_server->addFault(slow);
        CancellationSource source;
        QTimer::singleShot(100, [&] { source.cancel(); });
        QElapsedTimer timer;
        timer.start();
        const auto result = finish(m_service->snapshot(source.token()));
        QVERIFY2(timer.elapsed() < 3000, "the request was not aborted");
        QVERIFY(failureOf(result).isCancelled());

        // Already cancelled: nothing is sent.
        m_server->clearSeenRequests();
        QVERIFY(failureOf(finish(m_service->wake(source.token()))).isCancelled());
        QVERIFY(m_server->seenRequests().empty());
    }

    // On this computer the network cannot be the cause: the sentence names the server.
    void unreachableLocalServerIsNamed()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        LiveService service(QUrl(address), m_session.get());
        QCOMPARE(failureOf(finish(service.snapshot())),
            LinkFailure(LoadingFailure { QStringLiteral("Nimbo's server at %1 is not answering.").arg(address) }));
    }

    void localFollowsTheHost_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("local");
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:8080" << true;
        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("upper case") << "https://LOCALHOST" << true; // QUrl lower-cases hosts
        QTest::newRow("remote") << "https://nimbo.example.com" << false;
        QTest::newRow("no host") << "" << false;
    }

    void localFollowsTheHost()
    {
        QFETCH(QString, base);
        QFETCH(bool, local);
        QCOMPARE(LiveService(QUrl(base), nullptr).local(), local);
    }

    void requestURLs_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::newRow("no path") << "https://nimbo.example.com"
                                 << "https://nimbo.example.com/nimbo/api/state";
        QTest::newRow("root") << "https://nimbo.example.com/"
                              << "https://nimbo.example.com/nimbo/api/state";
        QTest::newRow("path") << "https://nimbo.example.com/relay"
                              << "https://nimbo.example.com/relay/nimbo/api/state";
        QTest::newRow("directory") << "https://nimbo.example.com/relay/"
                                   << "https://nimbo.example.com/relay/nimbo/api/state";
        QTest::newRow("loopback http") << "http://127.0.0.1:9000"
                                       << "http://127.0.0.1:9000/nimbo/api/state";
    }

    void requestURLs()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        auto built = LiveService::makeRequest(QUrl(base), QStringLiteral("/state"), "GET");
        QVERIFY(built.ok());
        QCOMPARE(built->request.url().toString(), url);
        QCOMPARE(built->request.transferTimeout(), 60000);
        QVERIFY(!built->body.has_value());
    }

    // The token never crosses the network in clear.
    void serverSettings_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https") << "https://nimbo.example.com" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http localhost") << "http://localhost:8080" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:8080" << true;
        QTest::newRow("http loopback range") << "http://127.8.9.10:8080" << true;
        QTest::newRow("http mapped loopback") << "http://[::ffff:127.0.0.1]:8080" << true;
        QTest::newRow("http name under loopback") << "http://127.0.0.1.example.com" << false;
        QTest::newRow("http name under localhost") << "http://localhost.example.com" << false;
        QTest::newRow("http ipv6 remote") << "http://[2001:db8::1]:8080" << false;
        QTest::newRow("http remote") << "http://nimbo.example.com" << false;
        QTest::newRow("http lan") << "http://192.168.1.20:8080" << false;
        QTest::newRow("other scheme") << "ftp://nimbo.example.com" << false;
        QTest::newRow("no host") << "https:///nimbo" << false;
        QTest::newRow("not a URL") << "nimbo" << false;
        QTest::newRow("user and password") << "https://owner:s3cret@nimbo.example.com" << false;
        QTest::newRow("user only") << "https://owner@nimbo.example.com" << false;
        QTest::newRow("loopback with password") << "http://owner:s3cret@127.0.0.1:8080" << false;
    }

    void serverSettings()
    {
        QFETCH(QString, base);
        QFETCH(bool, usable);
        const QUrl url(base);
        const auto checked = checkServerURL(url);
        QCOMPARE(checked.ok(), usable);
        if (!usable) {
            QVERIFY(!checked.error().message.isEmpty());
            QVERIFY(!checked.error().message.contains(QStringLiteral("s3cret")));
        }
        QCOMPARE(LiveService::makeRequest(url, QStringLiteral("/state"), "GET").ok(), usable);
    }

    void insecureServerIsNeverSentTheToken()
    {
        LiveService service(QUrl(QStringLiteral("http://nimbo.example.com")), m_session.get());
        QCOMPARE(failureOf(finish(service.snapshot())), LinkFailure(LinkError::deviceNotAllowed()));
    }

    void socketURLs_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("socket");
        QTest::newRow("https") << "https://nimbo.example.com/nimbo/api/live"
                               << "wss://nimbo.example.com/nimbo/api/live";
        QTest::newRow("http with port") << "http://127.0.0.1:8123/nimbo/api/live"
                                        << "ws://127.0.0.1:8123/nimbo/api/live";
        QTest::newRow("only the scheme") << "https://http.example.com/http/nimbo/api/live"
                                         << "wss://http.example.com/http/nimbo/api/live";
    }

    void socketURLs()
    {
        QFETCH(QString, url);
        QFETCH(QString, socket);
        QCOMPARE(LiveService::socketURL(QUrl(url)).toString(), socket);
    }

    void cleanupTestCase()
    {
        m_service.reset();
        m_session.reset();
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(LiveServiceTest)
#include "tst_liveservice.moc"
