#include "LiveService.h"

#include "Client/DeviceToken.h"
#include "Client/LiveSocket.h"
#include "Client/Log.h"
#include "Client/ServiceAnswer.h"
#include "Foundation/Coord.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/CommandRecord.h"
#include "Records/Endpoints.h"
#include "Records/HistoryRecords.h"
#include "Records/JSONValue.h"
#include "Records/Plan.h"
#include "Records/ServiceBodies.h"
#include "Records/Snapshot.h"

#include <QDateTime>
#include <QNetworkAccessManager>

#include <cmath>

Q_LOGGING_CATEGORY(clientLog, "nimbo.client", QtWarningMsg)
Q_LOGGING_CATEGORY(liveLog, "nimbo.live", QtWarningMsg)

namespace {

// Whole milliseconds since 1970, truncated toward zero.
QString millisText(Date date)
{
    const double ms = std::trunc(date.unixMillis());
    if (!std::isfinite(ms))
        return QStringLiteral("0");
    return QString::number(static_cast<qint64>(std::clamp(ms, -9.2e18, 9.2e18)));
}

// ISO 8601 in UTC without fractional seconds ("2025-03-01T08:00:00Z").
QString isoText(Date date)
{
    const double seconds = std::floor(date.unixSeconds());
    const qint64 whole = std::isfinite(seconds) ? static_cast<qint64>(std::clamp(seconds, -6.2e10, 2.5e11)) : 0;
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(Qt::ISODate);
}

// What one call adds to its endpoint's row: the ids its path names, its query and its
// body (a POST without one sends "{}").
struct Call {
    QStringList ids;
    LiveService::Query query;
    std::optional<Result<QByteArray>> body;
};

// One call of an endpoint of the table, its answer decoded as R.
template<class R>
QCoro::Task<LinkResult<R>> call(const LiveService& service, Endpoint endpoint, CancellationToken cancel, Call with = {})
{
    const QString path = Endpoints::path(endpoint, with.ids);
    auto built = LiveService::makeRequest(
        service.base(), path, Endpoints::row(endpoint).method, std::move(with.body), with.query);
    return ServiceAnswer::perform<R>(service.session(), std::move(built), path, std::move(cancel));
}

// The same, with the answer's record turned into the operation's result.
template<class R, class F>
QCoro::Task<std::invoke_result_t<F, R>> call(
    const LiveService& service, Endpoint endpoint, CancellationToken cancel, Call with, F then)
{
    const QString path = Endpoints::path(endpoint, with.ids);
    auto built = LiveService::makeRequest(
        service.base(), path, Endpoints::row(endpoint).method, std::move(with.body), with.query);
    return ServiceAnswer::performThen<R>(service.session(), std::move(built), path, std::move(cancel), std::move(then));
}

LinkResult<Done> dropped(OK)
{
    return Done {};
}

LinkResult<QUrl> pageURL(URLBody body)
{
    const QUrl url(body.url, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return Unexpected { LinkFailure(ServiceAnswer::unreadable(
            Endpoints::path(Endpoint::oauthStart), QStringLiteral("key \"url\": expected a URL"))) };
    return url;
}

LiveService::Query range(Date from, Date to)
{
    return { { QStringLiteral("from"), millisText(from) }, { QStringLiteral("to"), millisText(to) } };
}

} // namespace

LiveService::LiveService(QUrl base, QNetworkAccessManager* session, Sleep sleep)
    : m_base(std::move(base))
    , m_session(session)
    , m_local(m_base.host() == u"localhost" || m_base.host() == u"127.0.0.1")
    , m_sleep(std::move(sleep))
{
    // The first request then finds the token read, without a keychain lookup of its own.
    DeviceToken::prefetch();
}

QNetworkAccessManager* LiveService::session() const
{
    return m_session;
}

bool LiveService::hasDeviceToken() const
{
    return DeviceToken::read().has_value();
}

// CarLink

QCoro::Task<LinkResult<ConnectionStatus>> LiveService::connectionStatus(CancellationToken cancel)
{
    return call<ConnectionStatus>(*this, Endpoint::connection, std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> LiveService::signInURL(CancellationToken cancel)
{
    return oauthURL(std::move(cancel));
}

QCoro::Task<LinkResult<bool>> LiveService::keyPaired(CancellationToken cancel)
{
    return pairing(std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<VehicleChoice>>> LiveService::vehicles(CancellationToken cancel)
{
    return call<std::vector<VehicleChoice>>(*this, Endpoint::vehicles, std::move(cancel));
}

QCoro::Task<LinkResult<Done>> LiveService::select(QString vin, CancellationToken cancel)
{
    return call<OK>(
        *this, Endpoint::select, std::move(cancel), { .body = Json::encode(SelectBody { std::move(vin) }) }, dropped);
}

QCoro::Task<LinkResult<VehicleRead>> LiveService::vehicle(bool fresh, CancellationToken cancel)
{
    return call<VehicleRead>(*this, Endpoint::vehicle, std::move(cancel),
        { .query = { { QStringLiteral("mode"), fresh ? QStringLiteral("fresh") : QStringLiteral("cached") } } });
}

QCoro::Task<LinkResult<Done>> LiveService::wake(CancellationToken cancel)
{
    return call<OK>(*this, Endpoint::wake, std::move(cancel), {}, dropped);
}

QCoro::Task<LinkResult<std::vector<BufferedReading>>> LiveService::readings(Date since, CancellationToken cancel)
{
    return call<std::vector<BufferedReading>>(
        *this, Endpoint::readings, std::move(cancel), { .query = { { QStringLiteral("since"), millisText(since) } } });
}

QCoro::Task<LinkResult<std::vector<ReleaseNote>>> LiveService::releaseNotes(bool staged, CancellationToken cancel)
{
    return call<JSONTree>(*this, Endpoint::releaseNotes, std::move(cancel),
        { .query = { { QStringLiteral("staged"), staged ? QStringLiteral("true") : QStringLiteral("false") } } },
        [](JSONTree tree) -> LinkResult<std::vector<ReleaseNote>> { return ReleaseNote::decode(tree); });
}

QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> LiveService::chargingHistory(
    Date since, CancellationToken cancel)
{
    return call<std::vector<SuperchargerSession>>(*this, Endpoint::chargingHistory, std::move(cancel),
        { .query = { { QStringLiteral("startTime"), isoText(since) } } });
}

// CarService

QCoro::Task<LinkResult<Snapshot>> LiveService::snapshot(CancellationToken cancel)
{
    return call<Snapshot>(*this, Endpoint::state, std::move(cancel));
}

LiveStream LiveService::live()
{
    auto [stream, feed] = LiveStream::make();
    // Runs on its own; it ends when the stream is stopped or dropped.
    produceLive(m_base, m_session, std::move(feed), m_sleep);
    return std::move(stream);
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::send(QString command, std::map<QString, JSONValue> params,
    QString reason, QString idempotencyKey, CancellationToken cancel)
{
    const CommandBody body { std::move(command), Json::encodeValue(params), std::move(reason),
        std::move(idempotencyKey) };
    return call<CommandRecord>(*this, Endpoint::send, std::move(cancel), { .body = Json::encode(body) });
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::confirm(QString id, CancellationToken cancel)
{
    return call<CommandRecord>(*this, Endpoint::confirm, std::move(cancel), { .ids = { id } });
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::decline(QString id, CancellationToken cancel)
{
    return call<CommandRecord>(*this, Endpoint::decline, std::move(cancel), { .ids = { id } });
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::undo(QString id, CancellationToken cancel)
{
    return call<UndoResult>(*this, Endpoint::undo, std::move(cancel), { .ids = { id } },
        [](UndoResult result) -> LinkResult<CommandRecord> { return std::move(result.record); });
}

QCoro::Task<LinkResult<std::optional<Plan>>> LiveService::currentPlan(CancellationToken cancel)
{
    return call<std::optional<Plan>>(*this, Endpoint::currentPlan, std::move(cancel));
}

QCoro::Task<LinkResult<Plan>> LiveService::proposePlan(PlanInputs inputs, CancellationToken cancel)
{
    return call<Plan>(*this, Endpoint::proposePlan, std::move(cancel), { .body = Json::encode(inputs) });
}

QCoro::Task<LinkResult<Plan>> LiveService::approvePlan(QString id, CancellationToken cancel)
{
    return call<Plan>(*this, Endpoint::approvePlan, std::move(cancel), { .ids = { id } });
}

QCoro::Task<LinkResult<std::vector<Drive>>> LiveService::drives(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<Drive>>(*this, Endpoint::drives, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<std::vector<Charge>>> LiveService::charges(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<Charge>>(*this, Endpoint::charges, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<std::vector<Unobserved>>> LiveService::unobserved(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<Unobserved>>(*this, Endpoint::unobserved, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<std::vector<NimboEvent>>> LiveService::events(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<NimboEvent>>(*this, Endpoint::events, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<AskResult>> LiveService::ask(QString question, CancellationToken cancel)
{
    return call<AskResult>(
        *this, Endpoint::ask, std::move(cancel), { .body = Json::encode(QuestionBody { std::move(question) }) });
}

QCoro::Task<LinkResult<Connection>> LiveService::connection(CancellationToken cancel)
{
    return call<Connection>(*this, Endpoint::connection, std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> LiveService::oauthURL(CancellationToken cancel)
{
    return call<URLBody>(
        *this, Endpoint::oauthStart, std::move(cancel), { .body = Json::encode(StartBody { m_local }) }, pageURL);
}

QCoro::Task<LinkResult<bool>> LiveService::pairing(CancellationToken cancel)
{
    return call<Paired>(*this, Endpoint::pairing, std::move(cancel), {},
        [](Paired answer) -> LinkResult<bool> { return answer.paired; });
}

QCoro::Task<LinkResult<Done>> LiveService::setBilling(
    bool paymentMethodAdded, double limitUsd, CancellationToken cancel)
{
    return call<OK>(*this, Endpoint::setBilling, std::move(cancel),
        { .body = Json::encode(BillingBody { paymentMethodAdded, limitUsd }) }, dropped);
}

QCoro::Task<LinkResult<PreflightResult>> LiveService::preflight(CancellationToken cancel)
{
    return call<PreflightResult>(*this, Endpoint::preflight, std::move(cancel));
}

QCoro::Task<LinkResult<Done>> LiveService::setHome(Coord home, CancellationToken cancel)
{
    return call<OK>(*this, Endpoint::setHome, std::move(cancel), { .body = Json::encode(HomeBody { home }) }, dropped);
}
