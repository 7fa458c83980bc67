#include "FleetSimulator.h"

#include "Foundation/JSONCodec.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
using Reply = FleetSimulator::Reply;

const QString authorizePath = QStringLiteral("/oauth2/v3/authorize");
const QString tokenPath = QStringLiteral("/oauth2/v3/token");
// vehicle_data's id of the first car; the others follow it.
constexpr double firstVehicleId = 1492931337;
constexpr double firstVehicleSubId = 1337000001;
constexpr double fastRateUsd = 0.48;
const char* const knownScopes[] = { "openid", "offline_access", "user_data", "vehicle_device_data", "vehicle_location",
    "vehicle_cmds", "vehicle_charging_cmds", "energy_device_data", "energy_cmds" };
const char* const chargingCommands[]
    = { "charge_start", "charge_stop", "set_charge_limit", "set_charging_amps", "charge_port_door_open",
          "charge_port_door_close", "charge_max_range", "charge_standard", "set_scheduled_charging" };

struct VinList {
    std::vector<QString> vins;
};

// The car maker's error names and texts, by status.
struct KnownError {
    int status;
    const char* reason;
    const char* error;
    const char* description;
};
const KnownError knownErrors[] = {
    { 400, "Bad Request", "invalid_request", "The request is not valid." },
    { 401, "Unauthorized", "invalid_token", "The OAuth token has expired." },
    { 402, "Payment Required", "payment_required", "Payment is required in order to use the API." },
    { 403, "Forbidden", "unauthorized_missing_scopes", "The token lacks a scope this endpoint needs." },
    { 404, "Not Found", "not_found", "The requested resource does not exist." },
    { 405, "Method Not Allowed", "not_allowed", "The method is not allowed here." },
    { 408, "Request Timeout", "vehicle unavailable: vehicle is offline or asleep", "" },
    { 412, "Precondition Failed", "precondition_failed", "The application is not registered in this region." },
    { 413, "Payload Too Large", "payload_too_large", "The request body is too large." },
    { 421, "Misdirected Request", "incorrect_region",
        "This user is not present in the current region. Use /api/1/users/region to find the right one." },
    { 423, "Locked", "account_locked", "The account is locked." },
    { 429, "Too Many Requests", "too_many_requests",
        "The account is rate limited. Retry-After gives the seconds until the next request." },
    { 500, "Internal Server Error", "internal_error", "Internal server error." },
    { 502, "Bad Gateway", "bad_gateway", "The upstream service failed." },
    { 503, "Service Unavailable", "service_unavailable", "The service is temporarily unavailable." },
    { 504, "Gateway Timeout", "gateway_timeout", "The vehicle did not answer in time." },
    { 540, "Device Unexpected Error", "device_unexpected_error",
        "The vehicle had an unexpected error and may need to be rebooted." },
};

const KnownError* known(int status)
{
    for (const KnownError& e : knownErrors)
        if (e.status == status)
            return &e;
    return nullptr;
}

QByteArray reasonPhrase(int status)
{
    if (status == 200)
        return "OK";
    if (status == 302)
        return "Found";
    const KnownError* e = known(status);
    return e ? QByteArray(e->reason) : QByteArray("Status");
}

QByteArray bytesOf(const JSONTree& tree)
{
    auto bytes = tree.encode();
    return bytes ? std::move(bytes).value() : QByteArray("null");
}

Reply jsonReply(const JSONTree& tree, int status = 200)
{
    return { status, bytesOf(tree), "application/json", {} };
}

// The Fleet API's wrapper of every successful answer.
Reply response(JSONTree value)
{
    return jsonReply(JSONTree::object({ { "response", std::move(value) } }));
}

Reply apiError(int status, const QString& error, const QString& description = {})
{
    return jsonReply(
        JSONTree::object({ { "response", nullptr }, { "error", error }, { "error_description", description } }),
        status);
}

Reply standardError(int status)
{
    const KnownError* e = known(status);
    if (!e)
        return apiError(status, QStringLiteral("error_%1").arg(status));
    return apiError(status, QLatin1String(e->error), QLatin1String(e->description));
}

Reply tokenRefused(const QString& description)
{
    Reply reply = apiError(401, QStringLiteral("invalid_token"), description);
    reply.headers.emplace_back("www-authenticate", "Bearer error=\"invalid_token\"");
    return reply;
}

Reply vehicleUnavailable()
{
    return standardError(408);
}

// The sign-in server's errors are plain OAuth bodies, without the API's wrapper.
Reply oauthError(int status, const char* error, const QString& description)
{
    return jsonReply(JSONTree::object({ { "error", error }, { "error_description", description } }), status);
}

Reply page(int status, const QString& title, const QString& text)
{
    const QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title.toUtf8()
        + "</title></head><body><h1>" + title.toUtf8() + "</h1><p>" + text.toHtmlEscaped().toUtf8()
        + "</p></body></html>";
    return { status, html, "text/html; charset=utf-8", {} };
}

void writeReply(QTcpSocket* socket, const Reply& reply, bool close)
{
    // Written by hand: Qt 6.4's responder throws on statuses it has no name for (540).
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "content-type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "content-length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (close)
        head += "connection: close\r\n";
    socket->write(head + "\r\n" + reply.body);
    if (close)
        socket->disconnectFromHost();
}

QString methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get:
        return QStringLiteral("GET");
    case M::Post:
        return QStringLiteral("POST");
    case M::Put:
        return QStringLiteral("PUT");
    case M::Delete:
        return QStringLiteral("DELETE");
    case M::Patch:
        return QStringLiteral("PATCH");
    case M::Head:
        return QStringLiteral("HEAD");
    case M::Options:
        return QStringLiteral("OPTIONS");
    default:
        return QStringLiteral("OTHER");
    }
}

// Query strings and form bodies decode "+" as a space.
QUrlQuery formQuery(QString encoded)
{
    encoded.replace(u'+', QLatin1String("%20"));
    return QUrlQuery(encoded);
}

QString formValue(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

QString seenLine(const QString& method, const QUrl& url)
{
    QString line = method + u' ' + url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        line += u'?' + url.query(QUrl::FullyEncoded);
    return line;
}

QString iso(Date at)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::round(at.unixMillis())), Qt::UTC)
        .toString(Qt::ISODate);
}

double round2(double v)
{
    return std::round(v * 100) / 100;
}

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool hasScope(const QString& scope, const char* wanted)
{
    return scope.split(u' ', Qt::SkipEmptyParts).contains(QLatin1String(wanted));
}

Reply missingScope(const char* wanted)
{
    return apiError(403, QStringLiteral("unauthorized_missing_scopes"),
        QStringLiteral("The token lacks the %1 scope.").arg(QLatin1String(wanted)));
}

// An optional ISO 8601 time of the query.
Result<std::optional<Date>> timeParam(const QUrlQuery& query, const char* key)
{
    const QString text = query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
    if (text.isEmpty())
        return std::optional<Date> {};
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        return fail(QStringLiteral("%1 is not an ISO 8601 time.").arg(QLatin1String(key)));
    return std::optional<Date>(Date::fromUnixMillis(static_cast<double>(at.toMSecsSinceEpoch())));
}

QString firmware(const SimulatedCar& car)
{
    return car.carVersion().section(u' ', 0, 0);
}
} // namespace

template<> struct Json::Fields<VinList> {
    static constexpr auto list = std::tuple { field("vins", &VinList::vins) };
};

class FleetSimulator::Front : public QAbstractHttpServer {
public:
    explicit Front(FleetSimulator* owner)
        : m_owner(owner)
    {
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        m_owner->handle(request, socket);
        return true;
    }
    // Qt calls this only for upgrades, which nothing here takes.
    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override
    {
        writeReply(socket, standardError(404), true);
    }

private:
    FleetSimulator* m_owner;
};

// Counts what each connection sends for its current request and refuses a request that
// grows past the limit while it arrives: Qt's server would hold all of it in memory first.
class FleetSimulator::Listener : public QTcpServer {
public:
    explicit Listener(QAbstractHttpServer* http)
        : QTcpServer(http)
        , m_http(http)
    {
    }

    static void requestDone(QTcpSocket* socket) { socket->setProperty(receivedKey, 0); }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        // Connected before Qt's server connects its own, so this sees the bytes first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const qint64 received = socket->property(receivedKey).toLongLong() + socket->bytesAvailable();
            socket->setProperty(receivedKey, received);
            if (received > maxRequestBody + headerAllowance)
                refuse(socket);
        });
        addPendingConnection(socket);
    }

private:
    void refuse(QTcpSocket* socket)
    {
        QObject::disconnect(socket, nullptr, m_http, nullptr);
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        writeReply(socket, standardError(413), true);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }

    static constexpr const char* receivedKey = "fleetSimReceived";
    // Qt refuses header sections above 80 KB on its own.
    static constexpr qint64 headerAllowance = 96 * 1024;
    QAbstractHttpServer* m_http;
};

FleetSimulator::FleetSimulator(FleetSimOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_http(std::make_unique<Front>(this))
    , m_rng(m_options.seed * 0x2545F4914F6CDD1Dull + 7)
{
    const Date start = m_options.start.value_or(m_options.clock());
    const int count = std::max(0, m_options.vehicles);
    m_cars.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        m_cars.emplace_back(m_options.seed, i, start);
        // A real car takes ten seconds to a minute to come online.
        m_cars.back().setWakeDelay(std::round(std::uniform_real_distribution<double>(10, 60)(m_rng)));
    }
    m_options.perPage = std::max(1, m_options.perPage);
}

FleetSimulator::~FleetSimulator() = default;

Result<quint16> FleetSimulator::start()
{
    if (m_port != 0)
        return m_port;
    auto* tcp = new Listener(m_http.get());
    if (!tcp->listen(QHostAddress::LocalHost, 0)) {
        const QString why = tcp->errorString();
        delete tcp;
        return ::fail(QStringLiteral("Cannot listen on 127.0.0.1: %1.").arg(why));
    }
    m_http->bind(tcp);
    m_port = tcp->serverPort();
    return m_port;
}

QUrl FleetSimulator::apiUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

QUrl FleetSimulator::authUrl() const
{
    return apiUrl();
}

void FleetSimulator::advanceTo(Date now)
{
    for (SimulatedCar& car : m_cars) {
        car.advanceTo(now);
        // Fast charges are billed by the car maker: each leaves a receipt in the history.
        for (ChargeLog& charge : car.takeCharges())
            if (charge.fast)
                m_receipts.push_back({ static_cast<int>(m_receipts.size()) + 1001, car.vin(), std::move(charge) });
    }
}

void FleetSimulator::catchUp()
{
    advanceTo(m_options.clock());
}

void FleetSimulator::fail(Failure failure)
{
    if (failure.count > 0)
        m_failures.push_back(std::move(failure));
}

void FleetSimulator::expireAccessTokens()
{
    for (auto& [token, access] : m_accessTokens)
        access.expires = Date::distantPast();
}

QString FleetSimulator::randomHex(int bytes)
{
    QByteArray raw;
    for (int i = 0; i < bytes; ++i)
        raw.append(static_cast<char>(m_rng() & 0xff));
    return QString::fromLatin1(raw.toHex());
}

Result<QUrl> FleetSimulator::approveSignIn(const QUrl& authorizeUrl)
{
    m_seen.push_back(seenLine(QStringLiteral("GET"), authorizeUrl));
    if (authorizeUrl.scheme() != u"http" || authorizeUrl.host() != u"127.0.0.1" || authorizeUrl.port() != m_port
        || authorizeUrl.path() != authorizePath)
        return ::fail(QStringLiteral("%1 is not this sign-in server's authorize page.").arg(authorizeUrl.toString()));
    return authorize(formQuery(authorizeUrl.query(QUrl::FullyEncoded)));
}

Result<QUrl> FleetSimulator::authorize(const QUrlQuery& query)
{
    const QString clientId = formValue(query, "client_id");
    if (clientId != m_options.clientId)
        return ::fail(QStringLiteral("No application is registered with the client_id \"%1\".").arg(clientId));
    const QString redirectText = formValue(query, "redirect_uri");
    const QUrl redirect(redirectText, QUrl::StrictMode);
    if (!redirect.isValid() || (redirect.scheme() != u"http" && redirect.scheme() != u"https")
        || redirect.host().isEmpty() || redirect.hasFragment())
        return ::fail(QStringLiteral("The redirect_uri \"%1\" is not an absolute http(s) URL.").arg(redirectText));
    if (formValue(query, "response_type") != u"code")
        return ::fail(QStringLiteral("The response_type must be \"code\"."));
    const QStringList scopes = formValue(query, "scope").split(u' ', Qt::SkipEmptyParts);
    for (const QString& scope : scopes)
        if (std::none_of(std::begin(knownScopes), std::end(knownScopes),
                [&](const char* name) { return scope == QLatin1String(name); }))
            return ::fail(QStringLiteral("The scope \"%1\" is unknown.").arg(scope));
    if (!scopes.contains(u"openid") || !scopes.contains(u"offline_access"))
        return ::fail(QStringLiteral("The scope must include openid and offline_access."));
    const QString state = formValue(query, "state");
    if (state.isEmpty())
        return ::fail(QStringLiteral("The state is missing."));

    const QString code = randomHex(16);
    m_codes[code] = { redirectText, scopes.join(u' ') };
    QString back = redirect.query(QUrl::FullyEncoded);
    auto add = [&](const char* key, const QString& value) {
        if (!back.isEmpty())
            back += u'&';
        back += QLatin1String(key) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    add("code", code);
    add("state", state);
    add("issuer", authUrl().toString() + QStringLiteral("/oauth2/v3"));
    QUrl callback = redirect;
    callback.setQuery(back, QUrl::StrictMode);
    return callback;
}

void FleetSimulator::handle(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Listener::requestDone(socket);
    const bool close = request.value("connection").compare("close", Qt::CaseInsensitive) == 0;
    const QUrl url = request.url();
    const QString method = methodName(request.method());
    m_seen.push_back(seenLine(method, url));
    if (request.body().size() > maxRequestBody) {
        writeReply(socket, standardError(413), close);
        return;
    }
    catchUp();
    const QString path = url.path();
    if (auto failure = injectedFailure(path)) {
        writeReply(socket, *failure, close);
        return;
    }
    writeReply(socket, answer(method, path, request.query(), request), close);
}

std::optional<Reply> FleetSimulator::injectedFailure(const QString& path)
{
    const auto it = std::find_if(
        m_failures.begin(), m_failures.end(), [&](const Failure& f) { return path.startsWith(f.pathPrefix); });
    if (it == m_failures.end())
        return std::nullopt;
    const Failure failure = *it;
    if (--it->count <= 0)
        m_failures.erase(it);
    Reply reply = failure.body.isEmpty() ? standardError(failure.status)
                                         : Reply { failure.status, failure.body, "application/json", {} };
    if (failure.status == 401)
        reply.headers.emplace_back("www-authenticate", "Bearer error=\"invalid_token\"");
    if (!failure.retryAfter.isEmpty())
        reply.headers.emplace_back("retry-after", failure.retryAfter);
    else if (failure.status == 429)
        reply.headers.emplace_back("retry-after", "30");
    return reply;
}

Reply FleetSimulator::answer(
    const QString& method, const QString& path, const QUrlQuery& query, const QHttpServerRequest& request)
{
    if (path == authorizePath) {
        if (method != u"GET")
            return page(405, QStringLiteral("Not allowed"), QStringLiteral("Open this page with GET."));
        auto callback = authorize(formQuery(request.url().query(QUrl::FullyEncoded)));
        if (!callback)
            return page(400, QStringLiteral("Sign-in failed"), callback.error().message);
        return { 302, {}, "text/html; charset=utf-8", { { "location", callback->toEncoded() } } };
    }
    if (path == tokenPath) {
        if (method != u"POST")
            return oauthError(405, "invalid_request", QStringLiteral("The token endpoint takes POST."));
        return tokenGrant(request.body());
    }
    if (!path.startsWith(u"/api/"))
        return standardError(404);

    static const QByteArray scheme = "bearer ";
    const QByteArray header = request.value("authorization");
    if (header.size() <= scheme.size() || header.left(scheme.size()).toLower() != scheme)
        return tokenRefused(QStringLiteral("The authorization header holds no bearer token."));
    const auto found = m_accessTokens.find(QString::fromLatin1(header.mid(scheme.size()).trimmed()));
    if (found == m_accessTokens.end())
        return tokenRefused(QStringLiteral("The OAuth token is invalid."));
    if (found->second.expires <= m_options.clock())
        return tokenRefused(QStringLiteral("The OAuth token has expired."));
    return api(method, path.split(u'/', Qt::SkipEmptyParts), query, request.body(), found->second);
}

Reply FleetSimulator::tokenGrant(const QByteArray& body)
{
    const QUrlQuery form = formQuery(QString::fromUtf8(body));
    const QString grantType = formValue(form, "grant_type");
    if (grantType == u"authorization_code") {
        if (formValue(form, "client_id") != m_options.clientId
            || formValue(form, "client_secret") != m_options.clientSecret)
            return oauthError(401, "invalid_client", QStringLiteral("The client_id or client_secret is wrong."));
        const auto found = m_codes.find(formValue(form, "code"));
        if (found == m_codes.end())
            return oauthError(
                400, "invalid_grant", QStringLiteral("The authorization code is invalid or was already used."));
        // A code is spent by its first use, right or wrong.
        const Grant grant = found->second;
        m_codes.erase(found);
        if (formValue(form, "redirect_uri") != grant.redirectUri)
            return oauthError(400, "invalid_grant",
                QStringLiteral("The redirect_uri is not the one the authorization code was issued for."));
        QString audience = formValue(form, "audience");
        while (audience.endsWith(u'/'))
            audience.chop(1);
        if (audience != apiUrl().toString())
            return oauthError(400, "invalid_request",
                QStringLiteral("The audience must be the Fleet API base URL of the owner's region."));
        return issueTokens(grant.scope);
    }
    if (grantType == u"refresh_token") {
        if (formValue(form, "client_id") != m_options.clientId)
            return oauthError(401, "invalid_client", QStringLiteral("The client_id is wrong."));
        if (m_refuseRefresh)
            return oauthError(401, "login_required", QStringLiteral("The owner must sign in again."));
        const auto found = m_refreshTokens.find(formValue(form, "refresh_token"));
        if (found == m_refreshTokens.end())
            return oauthError(
                400, "invalid_grant", QStringLiteral("The refresh_token is invalid or was already used."));
        // Refresh tokens rotate: this one is spent, the answer carries the next.
        const QString scope = found->second;
        m_refreshTokens.erase(found);
        return issueTokens(scope);
    }
    if (grantType.isEmpty())
        return oauthError(400, "invalid_request", QStringLiteral("The grant_type is missing."));
    return oauthError(
        400, "unsupported_grant_type", QStringLiteral("The grant_type \"%1\" is not supported.").arg(grantType));
}

Reply FleetSimulator::issueTokens(const QString& scope)
{
    const Date now = m_options.clock();
    const QString access = QStringLiteral("sim.") + randomHex(24);
    const QString refresh = m_options.region.toUpper() + u'_' + randomHex(32);
    m_accessTokens[access] = { now + m_options.accessTokenSeconds, scope };
    m_refreshTokens[refresh] = scope;
    ++m_counts.tokens;
    const double issued = std::floor(now.unixSeconds());
    const JSONTree claims = JSONTree::object({
        { "iss", QString(authUrl().toString() + QStringLiteral("/oauth2/v3/nts")) },
        { "aud", m_options.clientId },
        { "sub", QStringLiteral("owner-%1").arg(m_options.seed) },
        { "iat", issued },
        { "exp", issued + std::floor(m_options.accessTokenSeconds) },
        { "ou_code", m_options.region.toUpper() },
    });
    const QByteArray idToken = base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(bytesOf(claims)) + '.';
    return jsonReply(JSONTree::object({
        { "access_token", access },
        { "refresh_token", refresh },
        { "id_token", QString::fromLatin1(idToken) },
        { "expires_in", std::floor(m_options.accessTokenSeconds) },
        { "token_type", "Bearer" },
    }));
}

int FleetSimulator::carIndex(const QString& tag) const
{
    for (int i = 0; i < carCount(); ++i)
        if (m_cars[static_cast<std::size_t>(i)].vin() == tag
            || tag == QString::number(static_cast<qint64>(firstVehicleId) + i))
            return i;
    return -1;
}

Reply FleetSimulator::api(const QString& method, const QStringList& parts, const QUrlQuery& query,
    const QByteArray& body, const AccessToken& access)
{
    const bool get = method == u"GET";
    const bool post = method == u"POST";
    const qsizetype n = parts.size();
    if (n < 3 || parts[1] != u"1")
        return standardError(404);
    if (n == 4 && parts[2] == u"users" && parts[3] == u"region" && get) {
        ++m_counts.free;
        return response(
            JSONTree::object({ { "region", m_options.region }, { "fleet_api_base_url", apiUrl().toString() } }));
    }
    if (n == 5 && parts[2] == u"dx" && parts[3] == u"charging" && parts[4] == u"history" && get) {
        if (!hasScope(access.scope, "vehicle_charging_cmds"))
            return missingScope("vehicle_charging_cmds");
        ++m_counts.free;
        return chargingHistory(query);
    }
    if (parts[2] != u"vehicles")
        return standardError(404);
    if (n == 3 && get) {
        ++m_counts.free;
        return vehicleList(query);
    }
    if (n == 4 && parts[3] == u"fleet_status" && post) {
        ++m_counts.free;
        return fleetStatus(body);
    }
    const int index = n >= 4 ? carIndex(parts[3]) : -1;
    if (index < 0)
        return apiError(
            404, QStringLiteral("not_found"), QStringLiteral("No vehicle of this account has that VIN or id."));
    SimulatedCar& car = m_cars[static_cast<std::size_t>(index)];
    if (n == 4 && get) {
        // Never wakes the car and is never billed.
        ++m_counts.free;
        return response(vehicleSummary(index));
    }
    if (n == 5 && parts[4] == u"vehicle_data" && get) {
        if (!hasScope(access.scope, "vehicle_device_data"))
            return missingScope("vehicle_device_data");
        ++m_counts.data;
        return vehicleData(index, query);
    }
    if (n == 5 && parts[4] == u"wake_up" && post) {
        ++m_counts.wakes;
        car.wake();
        return response(vehicleSummary(index));
    }
    if (n == 6 && parts[4] == u"command" && post)
        return carCommand(index, parts[5], body, access);
    if (n == 5 && parts[4] == u"release_notes" && get) {
        ++m_counts.free;
        const QString version = firmware(car);
        return response(JSONTree::object({ { "release_notes",
            JSONTree::array({ JSONTree::object({
                { "title", QStringLiteral("Software %1").arg(version) },
                { "subtitle", "Charging" },
                { "description", "Charging stats now show the energy added at each session." },
                { "customer_version", version },
                { "icon", "release_notes_icon" },
                { "image_url", "" },
                { "light_image_url", "" },
            }) }) } }));
    }
    return standardError(404);
}

JSONTree FleetSimulator::vehicleSummary(int index) const
{
    const SimulatedCar& car = m_cars[static_cast<std::size_t>(index)];
    const char* state = car.reach() == CarState::online ? "online"
        : car.reach() == CarState::asleep               ? "asleep"
                                                        : "offline";
    const double id = firstVehicleId + index;
    return JSONTree::object({
        { "id", id },
        { "user_id", 800001 },
        { "vehicle_id", firstVehicleSubId + index },
        { "vin", car.vin() },
        { "color", nullptr },
        { "access_type", "OWNER" },
        { "display_name", car.name() },
        { "option_codes", nullptr },
        { "granular_access", JSONTree::object({ { "hide_private", false } }) },
        { "tokens", JSONTree::Array {} },
        { "state", state },
        { "in_service", false },
        { "id_s", QString::number(static_cast<qint64>(id)) },
        { "calendar_enabled", true },
        { "api_version", 79 },
        { "backseat_token", nullptr },
        { "backseat_token_updated_at", nullptr },
    });
}

Reply FleetSimulator::vehicleList(const QUrlQuery& query)
{
    bool ok = false;
    int perPage = query.queryItemValue(QStringLiteral("per_page")).toInt(&ok);
    if (!ok || perPage < 1 || perPage > m_options.perPage)
        perPage = m_options.perPage;
    int current = query.queryItemValue(QStringLiteral("page")).toInt(&ok);
    if (!ok || current < 1)
        current = 1;
    const int total = carCount();
    const int pages = (total + perPage - 1) / perPage;
    JSONTree::Array list;
    for (int i = (current - 1) * perPage; i < total && i < current * perPage; ++i)
        list.push_back(vehicleSummary(i));
    const JSONTree pagination = JSONTree::object({
        { "previous", current > 1 ? JSONTree(current - 1) : JSONTree() },
        { "next", current < pages ? JSONTree(current + 1) : JSONTree() },
        { "current", current },
        { "per_page", perPage },
        { "count", total },
        { "pages", pages },
    });
    return jsonReply(JSONTree::object(
        { { "response", JSONTree(std::move(list)) }, { "pagination", pagination }, { "count", total } }));
}

Reply FleetSimulator::vehicleData(int index, const QUrlQuery& query)
{
    SimulatedCar& car = m_cars[static_cast<std::size_t>(index)];
    if (car.reach() != CarState::online)
        return vehicleUnavailable();
    // Reading a car's data keeps it awake, as polling a real one does.
    car.touch();
    QString wanted = query.queryItemValue(QStringLiteral("endpoints"), QUrl::FullyDecoded);
    wanted.replace(u',', u';');
    const QStringList endpoints = wanted.split(u';', Qt::SkipEmptyParts);
    // Without "endpoints" every section comes, the car's location only when asked for.
    const bool location = endpoints.contains(u"location_data");
    const JSONTree full = car.vehicleData();
    JSONTree::Object out;
    for (const auto& [key, value] : *full.object()) {
        if (key == "id") {
            out.emplace_back(key, JSONTree(firstVehicleId + index));
            continue;
        }
        if (value.kind() != JSONTree::Kind::object) {
            out.emplace_back(key, value);
            continue;
        }
        const QString section = QString::fromStdString(key);
        const bool drive = section == u"drive_state";
        if (!endpoints.isEmpty() && !endpoints.contains(section) && !(drive && location))
            continue;
        if (drive && !location) {
            JSONTree::Object kept;
            for (const auto& member : *value.object())
                if (member.first != "latitude" && member.first != "longitude" && member.first != "heading")
                    kept.push_back(member);
            out.emplace_back(key, JSONTree(std::move(kept)));
            continue;
        }
        out.emplace_back(key, value);
    }
    return response(JSONTree(std::move(out)));
}

Reply FleetSimulator::carCommand(int index, const QString& name, const QByteArray& body, const AccessToken& access)
{
    const bool charging = std::any_of(std::begin(chargingCommands), std::end(chargingCommands),
        [&](const char* c) { return name == QLatin1String(c); });
    if (!hasScope(access.scope, "vehicle_cmds") && !(charging && hasScope(access.scope, "vehicle_charging_cmds")))
        return missingScope("vehicle_cmds");
    ++m_counts.commands;
    if (m_protocolRequired)
        return apiError(403, QStringLiteral("Vehicle Command Protocol required, please refer to the documentation"));
    SimulatedCar& car = m_cars[static_cast<std::size_t>(index)];
    if (car.reach() != CarState::online)
        return vehicleUnavailable();
    JSONTree params = JSONTree(JSONTree::Object {});
    if (!body.trimmed().isEmpty()) {
        auto parsed = JSONTree::decode(body);
        if (!parsed || parsed->kind() != JSONTree::Kind::object)
            return apiError(400, QStringLiteral("invalid_field"),
                QStringLiteral("The body must be a JSON object of the command's parameters."));
        params = std::move(parsed).value();
    }
    Result<Done> done = Done {};
    if (name == u"door_unlock") {
        car.touch();
        car.setLocked(false);
    } else {
        done = car.apply(name, params);
    }
    return response(
        JSONTree::object({ { "result", done.ok() }, { "reason", done.ok() ? QString() : done.error().message } }));
}

Reply FleetSimulator::fleetStatus(const QByteArray& body)
{
    auto request = Json::decode<VinList>(body);
    if (!request)
        return apiError(400, QStringLiteral("invalid_field"), request.error().message);
    JSONTree::Array paired;
    JSONTree::Array unpaired;
    JSONTree::Object info;
    for (const QString& vin : request->vins) {
        const auto car
            = std::find_if(m_cars.begin(), m_cars.end(), [&](const SimulatedCar& c) { return c.vin() == vin; });
        if (car == m_cars.end())
            continue;
        (m_keyPaired ? paired : unpaired).push_back(vin);
        info.emplace_back(vin.toStdString(),
            JSONTree::object({
                { "firmware_version", firmware(*car) },
                { "vehicle_command_protocol_required", m_protocolRequired },
                { "discounted_device_data", false },
                { "fleet_telemetry_version", "1.1.0" },
                { "total_number_of_keys", m_keyPaired ? 5 : 4 },
            }));
    }
    return response(JSONTree::object({ { "key_paired_vins", JSONTree(std::move(paired)) },
        { "unpaired_vins", JSONTree(std::move(unpaired)) }, { "vehicle_info", JSONTree(std::move(info)) } }));
}

Reply FleetSimulator::chargingHistory(const QUrlQuery& query)
{
    const auto from = timeParam(query, "startTime");
    const auto to = timeParam(query, "endTime");
    if (!from || !to)
        return apiError(400, QStringLiteral("invalid_field"), (from ? to : from).error().message);
    const QString vin = query.queryItemValue(QStringLiteral("vin"));
    JSONTree::Array data;
    // Newest first.
    for (auto it = m_receipts.rbegin(); it != m_receipts.rend(); ++it) {
        const ChargeLog& charge = it->charge;
        if ((!vin.isEmpty() && it->vin != vin) || (*from && charge.start < **from) || (*to && charge.start > **to))
            continue;
        const double kwh = round2(charge.kwh);
        const double cost = round2(kwh * fastRateUsd);
        const JSONTree fee = JSONTree::object({
            { "sessionFeeId", it->id * 10 + 1 },
            { "feeType", "CHARGING" },
            { "currencyCode", "USD" },
            { "pricingType", "PAYMENT" },
            { "rateBase", fastRateUsd },
            { "rateTier1", 0 },
            { "rateTier2", 0 },
            { "rateTier3", nullptr },
            { "rateTier4", nullptr },
            { "usageBase", kwh },
            { "usageTier1", 0 },
            { "usageTier2", 0 },
            { "usageTier3", nullptr },
            { "usageTier4", nullptr },
            { "totalBase", cost },
            { "totalTier1", 0 },
            { "totalTier2", 0 },
            { "totalTier3", 0 },
            { "totalTier4", 0 },
            { "totalDue", cost },
            { "netDue", cost },
            { "uom", "kwh" },
            { "isPaid", true },
            { "status", "PAID" },
        });
        data.push_back(JSONTree::object({
            { "sessionId", it->id },
            { "vin", it->vin },
            { "siteLocationName", charge.site },
            { "chargeStartDateTime", iso(charge.start) },
            { "chargeStopDateTime", iso(charge.end) },
            { "unlatchDateTime", iso(charge.end + 90) },
            { "countryCode", "US" },
            { "fees", JSONTree::array({ fee }) },
            { "billingType", "IMMEDIATE" },
            { "invoices",
                JSONTree::array({ JSONTree::object({
                    { "fileName", QStringLiteral("charging-receipt-%1.pdf").arg(it->id) },
                    { "contentId", QStringLiteral("receipt-%1").arg(it->id) },
                    { "invoiceType", "IMMEDIATE" },
                }) }) },
        }));
    }
    const auto total = static_cast<int>(data.size());
    return response(JSONTree::object({ { "data", JSONTree(std::move(data)) }, { "totalResults", total } }));
}
