#include "FleetApi.h"

#include "RelayStore.h"

#include "Client/HttpExchange.h"
#include "Foundation/Cancellation.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkRequest>

#include <cmath>

Q_LOGGING_CATEGORY(relayLog, "nimbo.relay")

namespace {
const QString refreshName = QStringLiteral("refresh_token");
const QString accessName = QStringLiteral("access_token");
const QString secretName = QStringLiteral("client_secret");
// An access token this close to its end is refreshed before it is used.
constexpr double refreshMarginMs = 5 * 60 * 1000;

const char* const scopes = "openid offline_access user_data vehicle_device_data vehicle_location vehicle_cmds "
                           "vehicle_charging_cmds";

QString month(Date at)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at.unixMillis()), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM"));
}

// The car maker's own words about a failure, short enough for a log line and an answer.
QString upstreamText(const JSONTree& body)
{
    for (const char* key : { "error_description", "error", "message" })
        if (const JSONTree* v = body[key])
            if (auto text = v->qstring(); text && !text->trimmed().isEmpty())
                return text->trimmed().left(200);
    return {};
}

ApiReply withRetry(ApiReply reply, double seconds)
{
    reply.retryAfter = QByteArray::number(static_cast<qint64>(std::ceil(seconds)));
    return reply;
}
} // namespace

namespace {
FleetError stoppedError()
{
    return FleetError { 0, ApiReply::error(503, "stopping", QStringLiteral("The Nimbo service is stopping.")) };
}
} // namespace

FleetApi::FleetApi(RelaySettings settings, RelayStore& store, Clock clock)
    : m_settings(std::move(settings))
    , m_store(store)
    , m_clock(std::move(clock))
{
}

FleetApi::~FleetApi()
{
    m_stopped.cancel();
}

QString FleetApi::kindName(Kind kind)
{
    switch (kind) {
    case Kind::data:
        return QStringLiteral("data");
    case Kind::wake:
        return QStringLiteral("wake");
    case Kind::command:
        return QStringLiteral("command");
    case Kind::free:
        break;
    }
    return QStringLiteral("free");
}

ApiReply FleetApi::contractError(int status, const JSONTree& body, std::optional<double> retryAfter)
{
    const QString said = upstreamText(body);
    auto explained = [&](const QString& sentence) {
        return said.isEmpty() ? sentence : QStringLiteral("%1 The car maker said: %2").arg(sentence, said);
    };
    switch (status) {
    case 0:
        return withRetry(
            ApiReply::error(502, "tesla_unreachable", QStringLiteral("The car maker's API could not be reached.")),
            retryAfter.value_or(30));
    case 401:
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to the car maker again."));
    case 402:
        return ApiReply::error(402, "billing_required",
            explained(
                QStringLiteral("The car maker paused API access until the developer account's bill is settled.")));
    case 403:
        return ApiReply::error(403, "forbidden",
            explained(QStringLiteral("The car maker refused: the sign-in lacks a permission this needs.")));
    case 404:
        return ApiReply::error(409, "no_vehicle", QStringLiteral("The car is no longer on this account."));
    case 408:
    case 540:
        return withRetry(ApiReply::error(503, "car_unavailable",
                             QStringLiteral("The car did not answer; it may be asleep or out of reach.")),
            retryAfter.value_or(30));
    case 412:
        return ApiReply::error(412, "partner_unregistered",
            explained(QStringLiteral("This relay's domain is not registered with the car maker in this region.")));
    case 421:
        return withRetry(ApiReply::error(502, "wrong_region",
                             QStringLiteral("The car maker sent the account to another region and it could not be "
                                            "reached there.")),
            retryAfter.value_or(30));
    case 429:
        return withRetry(
            ApiReply::error(429, "rate_limited", QStringLiteral("The car maker asked Nimbo to slow down.")),
            retryAfter.value_or(60));
    default:
        break;
    }
    if (status >= 500)
        return withRetry(
            ApiReply::error(502, "tesla_unavailable", QStringLiteral("The car maker's API did not answer.")),
            retryAfter.value_or(30));
    return ApiReply::error(
        502, "tesla_refused", explained(QStringLiteral("The car maker refused the request (%1).").arg(status)));
}

QUrl FleetApi::authorizeUrl(const QString& state) const
{
    QUrl url = m_settings.authURL;
    url.setPath(url.path() + QStringLiteral("/oauth2/v3/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), m_settings.clientID);
    query.addQueryItem(QStringLiteral("redirect_uri"), m_settings.callbackURL().toString());
    query.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(scopes));
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("prompt_missing_scopes"), QStringLiteral("true"));
    url.setQuery(query);
    return url;
}

bool FleetApi::signedIn() const
{
    auto tokens = storedTokens();
    return m_unsaved || (tokens && !tokens->refresh.isEmpty());
}

Result<QString> FleetApi::clientSecret() const
{
    auto secret = m_store.secret(secretName);
    if (!secret)
        return Unexpected { secret.error() };
    if (!*secret || (*secret)->isEmpty())
        return fail(QStringLiteral("The relay has no client secret: set \"clientSecretFile\" in its settings."));
    return QString::fromUtf8(**secret);
}

Result<FleetApi::Tokens> FleetApi::storedTokens() const
{
    if (m_unsaved)
        return *m_unsaved;
    auto refresh = m_store.secret(refreshName);
    auto access = m_store.secret(accessName);
    if (!refresh)
        return Unexpected { refresh.error() };
    if (!access)
        return Unexpected { access.error() };
    Tokens t;
    if (*refresh)
        t.refresh = QString::fromUtf8(**refresh);
    if (*access)
        if (auto tree = JSONTree::decode(**access)) {
            if (const JSONTree* token = (*tree)["token"])
                t.access = token->qstring().value_or(QString());
            if (const JSONTree* expires = (*tree)["expiresMs"])
                t.expiresMs = expires->number().value_or(0);
        }
    return t;
}

QUrl FleetApi::apiBase() const
{
    if (auto stored = m_store.get(QStringLiteral("apiBase")))
        if (auto text = stored->qstring())
            return QUrl(*text);
    return m_settings.apiURL;
}

QCoro::Task<FleetApi::Answer> FleetApi::send(
    QUrl url, QByteArray method, QByteArray contentType, std::optional<QByteArray> body, QString bearer)
{
    QNetworkRequest request(url);
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("user-agent", "nimbo-relay");
    if (!bearer.isEmpty())
        request.setRawHeader("authorization", "Bearer " + bearer.toLatin1());
    if (body)
        request.setRawHeader("content-type", contentType);
    Http::Limits limits;
    limits.bodyBytes = 16 * 1024 * 1024;
    limits.idle = std::chrono::milliseconds(30'000);
    limits.total = std::chrono::milliseconds(90'000);
    auto answer = co_await Http::exchange(request, method, body, limits, m_stopped.token());
    Answer out;
    if (!answer) {
        out.failure = answer.error().message;
        qCWarning(relayLog) << "No answer from the car maker for" << url.path() << ":" << out.failure;
        co_return out;
    }
    out.status = answer->status;
    if (auto parsed = JSONTree::decode(answer->body))
        out.body = std::move(parsed).value();
    if (auto retry = answer->header("retry-after")) {
        bool ok = false;
        const double seconds = retry->trimmed().toDouble(&ok);
        if (ok && seconds >= 0 && seconds <= 86400)
            out.retryAfter = seconds;
    }
    co_return out;
}

QCoro::Task<Result<Done, FleetError>> FleetApi::grant(QUrlQuery form)
{
    QUrl url = m_settings.tokenURL;
    url.setPath(url.path() + QStringLiteral("/oauth2/v3/token"));
    const CancellationToken stopped = m_stopped.token();
    const Answer answer = co_await send(
        url, "POST", "application/x-www-form-urlencoded", form.toString(QUrl::FullyEncoded).toUtf8(), QString());
    if (stopped.isCancelled())
        co_return Unexpected { stoppedError() };
    if (answer.status < 200 || answer.status > 299) {
        // A refused grant means the sign-in is gone; anything else may pass.
        if (answer.status == 400 || answer.status == 401 || answer.status == 403) {
            m_loginRequired = true;
            co_return Unexpected { FleetError { answer.status,
                ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to the car maker again.")) } };
        }
        co_return Unexpected { FleetError {
            answer.status, contractError(answer.status, answer.body, answer.retryAfter) } };
    }
    Tokens t;
    if (const JSONTree* access = answer.body["access_token"])
        t.access = access->qstring().value_or(QString());
    if (const JSONTree* refresh = answer.body["refresh_token"])
        t.refresh = refresh->qstring().value_or(QString());
    const double lifetime = answer.body["expires_in"] ? answer.body["expires_in"]->number().value_or(0) : 0;
    if (t.access.isEmpty() || t.refresh.isEmpty() || !(lifetime > 0))
        co_return Unexpected { FleetError { answer.status,
            ApiReply::error(502, "tesla_refused", QStringLiteral("The car maker's token answer was incomplete.")) } };
    t.expiresMs = m_clock().unixMillis() + lifetime * 1000;
    // The refresh token is single use: it is on disk before anything uses what it gave.
    auto accessJson = JSONTree::object({ { "token", t.access }, { "expiresMs", t.expiresMs } }).encode();
    auto saved = m_store.putSecrets({ { refreshName, t.refresh.toUtf8() }, { accessName, accessJson.valueOr({}) } });
    if (!saved) {
        m_unsaved = t;
        qCCritical(relayLog) << "The car maker's new tokens could not be stored:" << saved.error().message;
        co_return Unexpected { FleetError { 0, ApiReply::error(500, "storage", saved.error().message) } };
    }
    m_unsaved.reset();
    m_loginRequired = false;
    co_return Done {};
}

QCoro::Task<Result<Done, FleetError>> FleetApi::signIn(QString code)
{
    auto secret = clientSecret();
    if (!secret)
        co_return Unexpected { FleetError { 0, ApiReply::error(500, "not_configured", secret.error().message) } };
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("client_id"), m_settings.clientID);
    form.addQueryItem(QStringLiteral("client_secret"), *secret);
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("audience"), m_settings.apiURL.toString());
    form.addQueryItem(QStringLiteral("redirect_uri"), m_settings.callbackURL().toString());
    form.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(scopes));
    const CancellationToken stopped = m_stopped.token();
    auto granted = co_await grant(form);
    if (!granted || stopped.isCancelled())
        co_return granted;
    co_return co_await findRegion();
}

QCoro::Task<Result<Done, FleetError>> FleetApi::findRegion()
{
    const CancellationToken stopped = m_stopped.token();
    auto token = co_await accessToken();
    if (!token)
        co_return Unexpected { token.error() };
    QUrl url = m_settings.apiURL;
    url.setPath(url.path() + QStringLiteral("/api/1/users/region"));
    const Answer answer = co_await send(url, "GET", {}, std::nullopt, *token);
    if (stopped.isCancelled())
        co_return Unexpected { stoppedError() };
    (void)m_store.countCall(month(m_clock()), kindName(Kind::free));
    if (answer.status < 200 || answer.status > 299)
        co_return Unexpected { FleetError {
            answer.status, contractError(answer.status, answer.body, answer.retryAfter) } };
    const JSONTree* response = answer.body["response"];
    const JSONTree* base = response ? (*response)["fleet_api_base_url"] : nullptr;
    const QUrl regional(base ? base->qstring().value_or(QString()) : QString());
    // The token goes only to the car maker: an https address, or the configured one's host.
    const bool trusted = regional.isValid() && !regional.host().isEmpty()
        && (regional.scheme() == u"https"
            || (regional.scheme() == m_settings.apiURL.scheme() && regional.host() == m_settings.apiURL.host()));
    if (!trusted)
        co_return Unexpected { FleetError { answer.status,
            ApiReply::error(502, "tesla_refused", QStringLiteral("The car maker named no usable region.")) } };
    QUrl clean = regional;
    QString path = clean.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    clean.setPath(path);
    if (auto saved = m_store.put(QStringLiteral("apiBase"), JSONTree(clean.toString().toStdString())); !saved)
        co_return Unexpected { FleetError { 0, ApiReply::error(500, "storage", saved.error().message) } };
    co_return Done {};
}

QCoro::Task<Result<QString, FleetError>> FleetApi::accessToken()
{
    // Whoever comes while a refresh is in flight waits for it and uses what it gave.
    const CancellationToken stopped = m_stopped.token();
    while (m_refreshing) {
        auto event = m_refreshing;
        co_await *event;
        if (stopped.isCancelled())
            co_return Unexpected { stoppedError() };
    }
    auto tokens = storedTokens();
    if (!tokens)
        co_return Unexpected { FleetError { 0, ApiReply::error(500, "storage", tokens.error().message) } };
    if (tokens->refresh.isEmpty() || m_loginRequired)
        co_return Unexpected { FleetError {
            401, ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to the car maker first.")) } };
    if (!tokens->access.isEmpty() && tokens->expiresMs - refreshMarginMs > m_clock().unixMillis())
        co_return tokens->access;

    auto event = std::make_shared<AsyncEvent>();
    m_refreshing = event;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("client_id"), m_settings.clientID);
    form.addQueryItem(QStringLiteral("refresh_token"), tokens->refresh);
    auto granted = co_await grant(form);
    event->set();
    if (stopped.isCancelled())
        co_return Unexpected { stoppedError() };
    m_refreshing.reset();
    if (!granted)
        co_return Unexpected { granted.error() };
    auto fresh = storedTokens();
    if (!fresh)
        co_return Unexpected { FleetError { 0, ApiReply::error(500, "storage", fresh.error().message) } };
    co_return fresh->access;
}

QCoro::Task<Result<JSONTree, FleetError>> FleetApi::call(
    QByteArray method, QString path, QUrlQuery query, std::optional<JSONTree> body, Kind kind)
{
    std::optional<QByteArray> bytes;
    if (body) {
        auto encoded = body->encode();
        if (!encoded)
            co_return Unexpected { FleetError { 0, ApiReply::error(500, "internal", encoded.error().message) } };
        bytes = *encoded;
    } else if (method == "POST") {
        bytes = QByteArray("{}");
    }
    bool refreshed = false;
    bool relocated = false;
    const CancellationToken stopped = m_stopped.token();
    for (;;) {
        auto token = co_await accessToken();
        if (!token)
            co_return Unexpected { token.error() };
        QUrl url = apiBase();
        url.setPath(url.path() + path);
        if (!query.isEmpty())
            url.setQuery(query);
        const Answer answer = co_await send(url, method, "application/json", bytes, *token);
        if (stopped.isCancelled())
            co_return Unexpected { stoppedError() };
        if (answer.status != 0) {
            (void)m_store.countCall(month(m_clock()), kindName(answer.status == 401 ? Kind::free : kind));
            if (kind == Kind::wake && answer.status != 401)
                (void)m_store.countCall(QStringLiteral("day:")
                        + QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(m_clock().unixMillis()), Qt::UTC)
                              .toString(QStringLiteral("yyyy-MM-dd")),
                    kindName(kind));
        }
        if (answer.status >= 200 && answer.status <= 299)
            co_return answer.body;
        if (answer.status == 401 && !refreshed) {
            // The access token was refused before its time: one refresh, then one more try.
            refreshed = true;
            if (auto tokens = storedTokens()) {
                auto json = JSONTree::object({ { "token", tokens->access }, { "expiresMs", 0.0 } }).encode();
                (void)m_store.putSecrets({ { accessName, json.valueOr({}) } });
            }
            continue;
        }
        if (answer.status == 421 && !relocated) {
            // The account lives in another region: ask where, then try there once.
            relocated = true;
            const auto found = co_await findRegion();
            if (stopped.isCancelled())
                co_return Unexpected { stoppedError() };
            if (found)
                continue;
        }
        if (answer.status == 401)
            m_loginRequired = true;
        qCInfo(relayLog) << "The car maker answered" << answer.status << "for" << method << path;
        co_return Unexpected { FleetError {
            answer.status, contractError(answer.status, answer.body, answer.retryAfter) } };
    }
}
