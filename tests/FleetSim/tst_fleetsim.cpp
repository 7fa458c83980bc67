#include "FleetSimulator.h"

#include "Client/HttpExchange.h"
#include "TaskRunner.h"
#include "VirtualTime.h"

#include <QTest>
#include <QUrlQuery>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {
const QString redirectUri = QStringLiteral("http://127.0.0.1:9/callback");
const QString allScopes
    = QStringLiteral("openid offline_access user_data vehicle_device_data vehicle_cmds vehicle_charging_cmds");

using Fields = std::vector<std::pair<QString, QString>>;

QByteArray formOf(const Fields& fields)
{
    QByteArray out;
    for (const auto& [key, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += key.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// The member of a dotted path ("response.pagination.next", "response.0.vin"); null when missing.
JSONTree at(const JSONTree& tree, const QString& path)
{
    JSONTree node = tree;
    for (const QString& part : path.split(u'.')) {
        bool index = false;
        const int i = part.toInt(&index);
        if (index && node.array() && i < static_cast<int>(node.array()->size())) {
            node = (*node.array())[static_cast<std::size_t>(i)];
            continue;
        }
        const JSONTree* child = node.find(part.toStdString());
        if (!child)
            return {};
        node = *child;
    }
    return node;
}

JSONTree parse(const QByteArray& body)
{
    auto tree = JSONTree::decode(body);
    return tree ? *tree : JSONTree();
}

QString text(const JSONTree& tree, const QString& path)
{
    return at(tree, path).qstring().value_or(QStringLiteral("<none>"));
}

double number(const JSONTree& tree, const QString& path)
{
    return at(tree, path).number().value_or(-1);
}

// The simulator on a virtual clock, and the owner's requests over real HTTP.
struct Fleet {
    explicit Fleet(int vehicles = 1)
        : sim([&] {
            FleetSimOptions options;
            options.vehicles = vehicles;
            options.clock = time.clock();
            options.start = time.now();
            return options;
        }())
    {
        started = sim.start().ok();
    }

    Http::Answer request(const QUrl& url, const QByteArray& method, const QString& token = {},
        std::optional<QByteArray> body = std::nullopt, const QByteArray& type = "application/json")
    {
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("authorization", "Bearer " + token.toLatin1());
        if (body)
            request.setRawHeader("content-type", type);
        auto outcome = finish(Http::exchange(request, method, std::move(body), {}, {}), 10s);
        if (!outcome || !outcome->ok())
            return { 0, {}, outcome ? outcome->error().message.toUtf8() : QByteArray("did not finish") };
        return std::move(*outcome).value();
    }
    QUrl url(const QString& target) const { return sim.apiUrl().resolved(QUrl(target)); }
    Http::Answer get(const QString& target, const QString& token) { return request(url(target), "GET", token); }
    Http::Answer post(const QString& target, const QString& token, const QByteArray& body)
    {
        return request(url(target), "POST", token, body);
    }
    Http::Answer token(const Fields& fields)
    {
        return request(
            url(QStringLiteral("/oauth2/v3/token")), "POST", {}, formOf(fields), "application/x-www-form-urlencoded");
    }

    QUrl authorizeUrl(const Fields& changes = {}) const
    {
        Fields fields { { QStringLiteral("client_id"), QStringLiteral("nimbo-test-client") },
            { QStringLiteral("redirect_uri"), redirectUri },
            { QStringLiteral("response_type"), QStringLiteral("code") }, { QStringLiteral("scope"), allScopes },
            { QStringLiteral("state"), QStringLiteral("s-1") } };
        for (const auto& [key, value] : changes)
            for (auto& field : fields)
                if (field.first == key)
                    field.second = value;
        QUrl url = sim.authUrl();
        url.setPath(QStringLiteral("/oauth2/v3/authorize"));
        url.setQuery(QString::fromLatin1(formOf(fields)), QUrl::StrictMode);
        return url;
    }
    QString code()
    {
        auto callback = sim.approveSignIn(authorizeUrl());
        return callback ? QUrlQuery(*callback).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded) : QString();
    }
    Fields codeExchange(const QString& code) const
    {
        return { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
            { QStringLiteral("client_id"), QStringLiteral("nimbo-test-client") },
            { QStringLiteral("client_secret"), QStringLiteral("nimbo-test-secret") }, { QStringLiteral("code"), code },
            { QStringLiteral("redirect_uri"), redirectUri }, { QStringLiteral("audience"), sim.apiUrl().toString() } };
    }
    Http::Answer refresh(const QString& refreshToken)
    {
        return token({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
            { QStringLiteral("client_id"), QStringLiteral("nimbo-test-client") },
            { QStringLiteral("refresh_token"), refreshToken } });
    }
    // Signs the owner in; the access token.
    QString signIn() { return text(parse(token(codeExchange(code())).body), QStringLiteral("access_token")); }

    VirtualTime time;
    FleetSimulator sim;
    bool started = false;
};

QString carPath(const Fleet& fleet, const QString& rest)
{
    return QStringLiteral("/api/1/vehicles/") + fleet.sim.car(0).vin() + rest;
}
} // namespace

class FleetSimTest : public QObject {
    Q_OBJECT

private slots:
    void codeGrantThenRefreshTokensRotate()
    {
        Fleet fleet;
        QVERIFY(fleet.started);
        // The browser's part over HTTP: the authorize page sends it to the callback.
        const QString state = QStringLiteral("a+b/c=d e");
        const Http::Answer page = fleet.request(fleet.authorizeUrl({ { QStringLiteral("state"), state } }), "GET");
        QCOMPARE(page.status, 302);
        const QUrl callback(QString::fromLatin1(page.header("location").value_or(QByteArray())));
        QCOMPARE(callback.adjusted(QUrl::RemoveQuery).toString(), redirectUri);
        QCOMPARE(QUrlQuery(callback).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), state);
        const QString code = QUrlQuery(callback).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());

        const Http::Answer granted = fleet.token(fleet.codeExchange(code));
        QCOMPARE(granted.status, 200);
        const JSONTree tokens = parse(granted.body);
        QCOMPARE(number(tokens, QStringLiteral("expires_in")), 8 * 3600.0);
        QCOMPARE(text(tokens, QStringLiteral("token_type")), QStringLiteral("Bearer"));
        QCOMPARE(text(tokens, QStringLiteral("id_token")).count(u'.'), 2);
        const QString access = text(tokens, QStringLiteral("access_token"));
        const QString firstRefresh = text(tokens, QStringLiteral("refresh_token"));
        QCOMPARE(fleet.token(fleet.codeExchange(code)).status, 400);

        const Http::Answer region = fleet.get(QStringLiteral("/api/1/users/region"), access);
        QCOMPARE(region.status, 200);
        QCOMPARE(text(parse(region.body), QStringLiteral("response.region")), QStringLiteral("na"));
        QCOMPARE(
            text(parse(region.body), QStringLiteral("response.fleet_api_base_url")), fleet.sim.apiUrl().toString());

        const Http::Answer rotated = fleet.refresh(firstRefresh);
        QCOMPARE(rotated.status, 200);
        const QString secondRefresh = text(parse(rotated.body), QStringLiteral("refresh_token"));
        const QString secondAccess = text(parse(rotated.body), QStringLiteral("access_token"));
        QVERIFY(secondRefresh != firstRefresh);
        QVERIFY(secondAccess != access);
        QCOMPARE(fleet.get(QStringLiteral("/api/1/users/region"), secondAccess).status, 200);
        const Http::Answer reused = fleet.refresh(firstRefresh);
        QCOMPARE(reused.status, 400);
        QCOMPARE(text(parse(reused.body), QStringLiteral("error")), QStringLiteral("invalid_grant"));
        const Http::Answer again = fleet.refresh(secondRefresh);
        QCOMPARE(again.status, 200);
        QCOMPARE(fleet.sim.counts().tokens, 3);

        fleet.sim.refuseRefresh(true);
        const Http::Answer refused = fleet.refresh(text(parse(again.body), QStringLiteral("refresh_token")));
        QCOMPARE(refused.status, 401);
        QCOMPARE(text(parse(refused.body), QStringLiteral("error")), QStringLiteral("login_required"));
    }

    void authorizeRefusesWrongRequests_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown client") << "client_id"
                                        << "someone-else";
        QTest::newRow("redirect not absolute") << "redirect_uri"
                                               << "/callback";
        QTest::newRow("implicit grant") << "response_type"
                                        << "token";
        QTest::newRow("no offline access") << "scope"
                                           << "openid vehicle_device_data";
        QTest::newRow("unknown scope") << "scope"
                                       << "openid offline_access everything";
        QTest::newRow("no state") << "state"
                                  << "";
    }

    void authorizeRefusesWrongRequests()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        Fleet fleet;
        QVERIFY(fleet.started);
        const QUrl url = fleet.authorizeUrl({ { field, value } });
        QVERIFY(!fleet.sim.approveSignIn(url).ok());
        const Http::Answer page = fleet.request(url, "GET");
        QCOMPARE(page.status, 400);
        QVERIFY(!page.header("location"));
    }

    void codeIsBoundToItsRequest_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("spent");
        QTest::newRow("other redirect_uri") << "redirect_uri"
                                            << "http://127.0.0.1:9/other" << 400 << true;
        QTest::newRow("other audience") << "audience"
                                        << "https://fleet.example.com" << 400 << true;
        QTest::newRow("unknown code") << "code"
                                      << "0123" << 400 << false;
        QTest::newRow("wrong secret") << "client_secret"
                                      << "guess" << 401 << false;
        QTest::newRow("no grant type") << "grant_type"
                                       << "" << 400 << false;
    }

    void codeIsBoundToItsRequest()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, status);
        QFETCH(bool, spent);
        Fleet fleet;
        QVERIFY(fleet.started);
        const QString code = fleet.code();
        QVERIFY(!code.isEmpty());
        Fields fields = fleet.codeExchange(code);
        for (auto& f : fields)
            if (f.first == field)
                f.second = value;
        QCOMPARE(fleet.token(fields).status, status);
        QCOMPARE(fleet.token(fleet.codeExchange(code)).status, spent ? 400 : 200);
    }

    void accessTokensExpire()
    {
        Fleet fleet;
        QVERIFY(fleet.started);
        const Http::Answer granted = fleet.token(fleet.codeExchange(fleet.code()));
        const QString access = text(parse(granted.body), QStringLiteral("access_token"));
        const QString region = QStringLiteral("/api/1/users/region");

        fleet.time.jump(8 * 3600 - 1);
        QCOMPARE(fleet.get(region, access).status, 200);
        fleet.time.jump(1);
        const Http::Answer expired = fleet.get(region, access);
        QCOMPARE(expired.status, 401);
        QCOMPARE(text(parse(expired.body), QStringLiteral("error")), QStringLiteral("invalid_token"));
        QVERIFY(expired.header("www-authenticate").value_or(QByteArray()).contains("invalid_token"));

        const Http::Answer renewed = fleet.refresh(text(parse(granted.body), QStringLiteral("refresh_token")));
        const QString next = text(parse(renewed.body), QStringLiteral("access_token"));
        QCOMPARE(fleet.get(region, next).status, 200);
        fleet.sim.expireAccessTokens();
        QCOMPARE(fleet.get(region, next).status, 401);
        QCOMPARE(fleet.get(region, QStringLiteral("made-up")).status, 401);
        QCOMPARE(fleet.get(region, QString()).status, 401);
        QCOMPARE(fleet.sim.counts().free, 2);
    }

    void pagesThroughVehicles()
    {
        Fleet fleet(5);
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        QStringList vins;
        int page = 1;
        for (;;) {
            // Asking for more than the page size still gets pages of two.
            const Http::Answer answer
                = fleet.get(QStringLiteral("/api/1/vehicles?page=%1&per_page=50").arg(page), access);
            QCOMPARE(answer.status, 200);
            const JSONTree body = parse(answer.body);
            QCOMPARE(number(body, QStringLiteral("pagination.count")), 5.0);
            QCOMPARE(number(body, QStringLiteral("pagination.per_page")), 2.0);
            QCOMPARE(number(body, QStringLiteral("pagination.current")), double(page));
            QCOMPARE(number(body, QStringLiteral("pagination.pages")), 3.0);
            QCOMPARE(at(body, QStringLiteral("pagination.previous")).isNull(), page == 1);
            for (const JSONTree& car : *at(body, QStringLiteral("response")).array())
                vins << text(car, QStringLiteral("vin"));
            const JSONTree next = at(body, QStringLiteral("pagination.next"));
            if (next.isNull())
                break;
            QCOMPARE(next.number(), std::optional<double>(page + 1));
            page = page + 1;
            QVERIFY(page <= 3);
        }
        QCOMPARE(page, 3);
        QCOMPARE(vins.size(), 5);
        for (int i = 0; i < 5; ++i)
            QVERIFY(vins.contains(fleet.sim.car(i).vin()));
        const Http::Answer past = fleet.get(QStringLiteral("/api/1/vehicles?page=4"), access);
        QCOMPARE(at(parse(past.body), QStringLiteral("response")).array()->size(), std::size_t(0));

        // One car, by VIN and by id; an unknown one is not found.
        const Http::Answer byVin = fleet.get(QStringLiteral("/api/1/vehicles/") + vins[4], access);
        QCOMPARE(byVin.status, 200);
        QCOMPARE(text(parse(byVin.body), QStringLiteral("response.state")), QStringLiteral("asleep"));
        const QString id = text(parse(byVin.body), QStringLiteral("response.id_s"));
        const Http::Answer byId = fleet.get(QStringLiteral("/api/1/vehicles/") + id, access);
        QCOMPARE(text(parse(byId.body), QStringLiteral("response.vin")), vins[4]);
        QCOMPARE(fleet.get(QStringLiteral("/api/1/vehicles/NOSUCHVIN"), access).status, 404);
    }

    void sleepingCarAnswers408UntilWakeDelayPassed()
    {
        Fleet fleet;
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        SimulatedCar& car = fleet.sim.car(0);
        QCOMPARE(car.reach(), CarState::asleep);
        const QString data = carPath(fleet, QStringLiteral("/vehicle_data"));

        const Http::Answer asleep = fleet.get(data, access);
        QCOMPARE(asleep.status, 408);
        const JSONTree error = parse(asleep.body);
        QVERIFY(error.find("response") && error.find("response")->isNull());
        QCOMPARE(
            text(error, QStringLiteral("error")), QStringLiteral("vehicle unavailable: vehicle is offline or asleep"));
        // Looking at the car never wakes it.
        const Http::Answer looked = fleet.get(carPath(fleet, {}), access);
        QCOMPARE(text(parse(looked.body), QStringLiteral("response.state")), QStringLiteral("asleep"));

        // A real car's wake takes ten seconds to a minute.
        QVERIFY(car.wakeDelay() >= 10 && car.wakeDelay() <= 60);
        const Http::Answer woken = fleet.post(carPath(fleet, QStringLiteral("/wake_up")), access, {});
        QCOMPARE(woken.status, 200);
        QCOMPARE(text(parse(woken.body), QStringLiteral("response.state")), QStringLiteral("asleep"));
        fleet.time.jump(car.wakeDelay() - 1);
        QCOMPARE(fleet.get(data, access).status, 408);
        fleet.time.jump(1);
        const Http::Answer online = fleet.get(data, access);
        QCOMPARE(online.status, 200);
        const JSONTree document = parse(online.body);
        QCOMPARE(text(document, QStringLiteral("response.vin")), car.vin());
        QCOMPARE(number(document, QStringLiteral("response.charge_state.battery_level")), std::round(car.soc()));
        // The location comes only when asked for.
        QVERIFY(at(document, QStringLiteral("response.drive_state")).object());
        QVERIFY(!at(document, QStringLiteral("response.drive_state")).find("latitude"));
        const Http::Answer located
            = fleet.get(data + QStringLiteral("?endpoints=location_data%3Bcharge_state"), access);
        const JSONTree some = parse(located.body);
        QCOMPARE(number(some, QStringLiteral("response.drive_state.latitude")), car.location().lat);
        QVERIFY(at(some, QStringLiteral("response.charge_state")).object());
        QVERIFY(!at(some, QStringLiteral("response")).find("climate_state"));

        const FleetSimulator::Counts counts = fleet.sim.counts();
        QCOMPARE(counts.data, 4);
        QCOMPARE(counts.wakes, 1);
        QCOMPARE(counts.free, 1);
    }

    void commandsReachTheCar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("signedOnly");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("result");
        QTest::addColumn<double>("limit");
        QTest::newRow("applied") << "set_charge_limit" << QByteArray(R"({"percent":90})") << true << false << 200
                                 << true << 90.0;
        QTest::newRow("refused by the car")
            << "set_charge_limit" << QByteArray(R"({"percent":10})") << true << false << 200 << false << 80.0;
        QTest::newRow("asleep") << "set_charge_limit" << QByteArray(R"({"percent":90})") << false << false << 408
                                << false << 80.0;
        QTest::newRow("signed commands required")
            << "set_charge_limit" << QByteArray(R"({"percent":90})") << true << true << 403 << false << 80.0;
        QTest::newRow("parameters not JSON")
            << "set_charge_limit" << QByteArray("percent=90") << true << false << 400 << false << 80.0;
    }

    void commandsReachTheCar()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(bool, online);
        QFETCH(bool, signedOnly);
        QFETCH(int, status);
        QFETCH(bool, result);
        QFETCH(double, limit);
        Fleet fleet;
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        SimulatedCar& car = fleet.sim.car(0);
        car.forceReach(online ? CarState::online : CarState::asleep);
        fleet.sim.setCommandProtocolRequired(signedOnly);
        QCOMPARE(car.chargeLimit(), 80.0);

        const Http::Answer answer = fleet.post(carPath(fleet, QStringLiteral("/command/") + name), access, body);
        QCOMPARE(answer.status, status);
        const JSONTree reply = parse(answer.body);
        if (status == 200) {
            QCOMPARE(at(reply, QStringLiteral("response.result")).boolean(), std::optional<bool>(result));
            QCOMPARE(text(reply, QStringLiteral("response.reason")).isEmpty(), result);
        } else {
            QVERIFY(!text(reply, QStringLiteral("error")).isEmpty());
        }
        QCOMPARE(car.chargeLimit(), limit);
        QCOMPARE(fleet.sim.counts().commands, 1);
    }

    void fleetStatusReportsKeyAndProtocol_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("signedOnly");
        QTest::newRow("paired, REST commands") << true << false;
        QTest::newRow("unpaired, signed commands") << false << true;
    }

    void fleetStatusReportsKeyAndProtocol()
    {
        QFETCH(bool, paired);
        QFETCH(bool, signedOnly);
        Fleet fleet(2);
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        fleet.sim.setKeyPaired(paired);
        fleet.sim.setCommandProtocolRequired(signedOnly);
        const QString first = fleet.sim.car(0).vin();
        const QString second = fleet.sim.car(1).vin();
        const QByteArray body = "{\"vins\":[\"" + first.toLatin1() + "\",\"" + second.toLatin1() + "\",\"NOTMINE\"]}";
        const Http::Answer answer = fleet.post(QStringLiteral("/api/1/vehicles/fleet_status"), access, body);
        QCOMPARE(answer.status, 200);
        const JSONTree status = parse(answer.body);
        const JSONTree listed = at(
            status, paired ? QStringLiteral("response.key_paired_vins") : QStringLiteral("response.unpaired_vins"));
        const JSONTree other = at(
            status, paired ? QStringLiteral("response.unpaired_vins") : QStringLiteral("response.key_paired_vins"));
        QCOMPARE(listed, JSONTree::array({ first, second }));
        QCOMPARE(other, JSONTree(JSONTree::Array {}));
        QCOMPARE(at(status,
                     QStringLiteral("response.vehicle_info.") + second
                         + QStringLiteral(".vehicle_command_protocol_required"))
                     .boolean(),
            std::optional<bool>(signedOnly));
        QVERIFY(!at(status, QStringLiteral("response.vehicle_info")).find("NOTMINE"));
        QCOMPARE(fleet.post(QStringLiteral("/api/1/vehicles/fleet_status"), access, "[]").status, 400);
    }

    void injectedFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("sentRetryAfter");
        QTest::newRow("401 expired") << 401 << QByteArray() << "invalid_token" << QByteArray();
        QTest::newRow("402 payment") << 402 << QByteArray() << "payment_required" << QByteArray();
        QTest::newRow("412 unregistered") << 412 << QByteArray() << "precondition_failed" << QByteArray();
        QTest::newRow("421 other region") << 421 << QByteArray() << "incorrect_region" << QByteArray();
        QTest::newRow("429 with retry-after") << 429 << QByteArray("17") << "too_many_requests" << QByteArray("17");
        QTest::newRow("429 always says when") << 429 << QByteArray() << "too_many_requests" << QByteArray("30");
        QTest::newRow("500") << 500 << QByteArray() << "internal_error" << QByteArray();
        QTest::newRow("540 car error") << 540 << QByteArray() << "device_unexpected_error" << QByteArray();
    }

    void injectedFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QString, error);
        QFETCH(QByteArray, sentRetryAfter);
        Fleet fleet;
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        fleet.sim.fail({ status, QStringLiteral("/api/1/vehicles"), 1, retryAfter, {} });

        QCOMPARE(fleet.get(QStringLiteral("/api/1/users/region"), access).status, 200);
        const Http::Answer failed = fleet.get(QStringLiteral("/api/1/vehicles"), access);
        QCOMPARE(failed.status, status);
        const JSONTree body = parse(failed.body);
        QCOMPARE(text(body, QStringLiteral("error")), error);
        QVERIFY(body.find("error_description"));
        QCOMPARE(failed.header("retry-after").value_or(QByteArray()), sentRetryAfter);
        QCOMPARE(fleet.get(QStringLiteral("/api/1/vehicles"), access).status, 200);
        QCOMPARE(fleet.sim.counts().free, 2);
    }

    void countsEveryKindAndLogsPaths()
    {
        Fleet fleet;
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        fleet.sim.car(0).forceReach(CarState::online);
        const QString vin = fleet.sim.car(0).vin();
        const std::vector<std::pair<QByteArray, QString>> calls = {
            { "GET", QStringLiteral("/api/1/users/region") },
            { "GET", QStringLiteral("/api/1/vehicles?page=1") },
            { "GET", QStringLiteral("/api/1/vehicles/") + vin },
            { "POST", QStringLiteral("/api/1/vehicles/fleet_status") },
            { "GET", QStringLiteral("/api/1/vehicles/") + vin + QStringLiteral("/vehicle_data") },
            { "POST", QStringLiteral("/api/1/vehicles/") + vin + QStringLiteral("/wake_up") },
            { "POST", QStringLiteral("/api/1/vehicles/") + vin + QStringLiteral("/command/door_lock") },
            { "GET", QStringLiteral("/api/1/dx/charging/history?startTime=2020-01-01T00:00:00Z") },
            { "GET", QStringLiteral("/api/1/vehicles/") + vin + QStringLiteral("/release_notes") },
        };
        for (const auto& [method, target] : calls) {
            const QByteArray body = target.endsWith(u"fleet_status")
                ? QByteArray("{\"vins\":[\"" + vin.toLatin1() + "\"]}")
                : QByteArray("{}");
            const Http::Answer answer = method == "GET" ? fleet.get(target, access) : fleet.post(target, access, body);
            QVERIFY2(answer.status == 200, qPrintable(target + u' ' + QString::number(answer.status)));
        }
        // Without a token nothing is counted, and a page nobody knows is no endpoint.
        QCOMPARE(fleet.get(QStringLiteral("/api/1/vehicles"), {}).status, 401);
        QCOMPARE(fleet.get(QStringLiteral("/api/1/nothing"), access).status, 404);

        const FleetSimulator::Counts counts = fleet.sim.counts();
        QCOMPARE(counts.data, 1);
        QCOMPARE(counts.wakes, 1);
        QCOMPARE(counts.commands, 1);
        QCOMPARE(counts.free, 6);
        QCOMPARE(counts.tokens, 1);
        const std::vector<QString> seen = fleet.sim.seenPaths();
        QCOMPARE(seen.size(), calls.size() + 4);
        QVERIFY(seen[0].startsWith(QStringLiteral("GET /oauth2/v3/authorize?client_id=nimbo-test-client&")));
        QCOMPARE(seen[1], QStringLiteral("POST /oauth2/v3/token"));
        for (std::size_t i = 0; i < calls.size(); ++i)
            QCOMPARE(seen[i + 2], QString::fromLatin1(calls[i].first) + u' ' + calls[i].second);
    }

    void chargingHistoryListsFastCharges()
    {
        Fleet fleet;
        QVERIFY(fleet.started);
        SimulatedCar& car = fleet.sim.car(0);
        // The owner never lets it finish charging at home, so it soon needs a fast charger.
        bool fastCharging = false;
        for (int minute = 0; minute < 7 * 24 * 60; ++minute) {
            fleet.time.jump(60);
            fleet.sim.advanceTo(fleet.time.now());
            if (car.charging() && car.atHome())
                car.apply(QStringLiteral("charge_stop"), JSONTree());
            if (car.charging() && !car.atHome())
                fastCharging = true;
            else if (fastCharging)
                break;
        }
        QVERIFY(fastCharging);
        const QString access = fleet.signIn();
        const QString history = QStringLiteral("/api/1/dx/charging/history");

        const Http::Answer answer = fleet.get(history, access);
        QCOMPARE(answer.status, 200);
        const JSONTree receipts = at(parse(answer.body), QStringLiteral("response.data"));
        QCOMPARE(receipts.array()->size(), std::size_t(1));
        const JSONTree receipt = at(receipts, QStringLiteral("0"));
        QCOMPARE(text(receipt, QStringLiteral("vin")), car.vin());
        QVERIFY(!text(receipt, QStringLiteral("siteLocationName")).isEmpty());
        const double kwh = number(receipt, QStringLiteral("fees.0.usageBase"));
        QVERIFY(kwh > 1);
        QCOMPARE(number(receipt, QStringLiteral("fees.0.totalDue")), std::round(kwh * 0.48 * 100) / 100);
        const QDateTime started
            = QDateTime::fromString(text(receipt, QStringLiteral("chargeStartDateTime")), Qt::ISODate);
        const QDateTime stopped
            = QDateTime::fromString(text(receipt, QStringLiteral("chargeStopDateTime")), Qt::ISODate);
        QVERIFY(started.isValid() && started < stopped);
        QVERIFY(stopped.toSecsSinceEpoch() <= static_cast<qint64>(fleet.time.now().unixSeconds()));

        const QString after = QString::fromLatin1(QUrl::toPercentEncoding(started.addSecs(1).toString(Qt::ISODate)));
        const Http::Answer later = fleet.get(history + QStringLiteral("?startTime=") + after, access);
        QVERIFY(at(parse(later.body), QStringLiteral("response.data")).array()->empty());
        const Http::Answer otherCar = fleet.get(history + QStringLiteral("?vin=5YJ3E1EA0RF000000"), access);
        QVERIFY(at(parse(otherCar.body), QStringLiteral("response.data")).array()->empty());
        QCOMPARE(fleet.get(history + QStringLiteral("?startTime=yesterday"), access).status, 400);
    }

    void refusesOversizedBodies()
    {
        Fleet fleet;
        QVERIFY(fleet.started);
        const QString access = fleet.signIn();
        const QByteArray body = "{\"vins\":[\"" + QByteArray(FleetSimulator::maxRequestBody, 'A') + "\"]}";
        const Http::Answer answer = fleet.post(QStringLiteral("/api/1/vehicles/fleet_status"), access, body);
        QCOMPARE(answer.status, 413);
        QCOMPARE(fleet.sim.counts().free, 0);
    }
};

QTEST_MAIN(FleetSimTest)
#include "tst_fleetsim.moc"
