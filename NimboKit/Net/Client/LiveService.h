#pragma once

#include "Foundation/Result.h"
#include "Foundation/Sleep.h"
#include "Records/CarLink.h"
#include "Records/CarService.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
struct Coord;

// Why a request could not be built, or how the server refused it. Never leaves the
// client: every operation reports a request that cannot be built as
// LinkError::deviceNotAllowed (a malformed token as an Error with its description), and
// an answer outside 2xx through LinkError::from.
struct ServiceError {
    enum class Kind { http, notSignedIn, insecureServer, body, badToken };
    Kind kind = Kind::notSignedIn;
    int status = 0; // http
    QString message; // http: the server's text; body: why it could not be written

    static ServiceError http(int status, QString message) { return { Kind::http, status, std::move(message) }; }
    static ServiceError notSignedIn() { return { Kind::notSignedIn, 0, {} }; }
    static ServiceError insecureServer() { return { Kind::insecureServer, 0, {} }; }
    static ServiceError body(QString why) { return { Kind::body, 0, std::move(why) }; }
    static ServiceError badToken() { return { Kind::badToken, 0, {} }; }

    QString description() const;
};

// The kit's client of the Nimbo server: every request under the path prefix
// "nimbo/api", authorised by this computer's device token, and the live stream.
//
// It keeps nothing between calls (no token copy, no cache, no open connection), so one
// instance serves the connection controller and the store at once. Each request has a
// connection of its own (Http::exchange) through the given network manager's proxy; the
// manager must outlive the calls in flight. A live stream carries its own socket and
// lives on after the service.
class LiveService final : public CarLink, public CarService {
public:
    // sleep is how the live stream waits between connection attempts.
    LiveService(QUrl base, QNetworkAccessManager* session, Sleep sleep = sleepFor);

    const QUrl& base() const { return m_base; }
    QNetworkAccessManager* session() const;
    // The server runs on this computer: its host is "localhost" or "127.0.0.1".
    bool local() const { return m_local; }

    // One request, ready to send.
    struct Request {
        QNetworkRequest request;
        QByteArray method;
        std::optional<QByteArray> body;
    };
    using Query = std::vector<std::pair<QString, QString>>;
    // path starts with "/"; body is the written record, or the error of writing it. Reads
    // the device token now; fails without one, or when it would travel in clear.
    static Result<Request, ServiceError> makeRequest(const QUrl& base, const QString& path, const QByteArray& method,
        std::optional<Result<QByteArray>> body = std::nullopt, const Query& query = {});
    // The live stream's socket address for the request's address: a leading "http"
    // becomes "ws", so https gives wss.
    static QUrl socketURL(const QUrl& url);

    // CarLink
    bool hasDeviceToken() const override;
    QCoro::Task<LinkResult<ConnectionStatus>> connectionStatus(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<QUrl>> signInURL(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<bool>> keyPaired(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<VehicleChoice>>> vehicles(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Done>> select(QString vin, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<VehicleRead>> vehicle(bool fresh, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Done>> wake(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<BufferedReading>>> readings(Date since, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<ReleaseNote>>> releaseNotes(bool staged, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> chargingHistory(
        Date since, CancellationToken cancel = {}) override;

    // CarService
    bool isDemo() const override { return false; }
    QCoro::Task<LinkResult<Snapshot>> snapshot(CancellationToken cancel = {}) override;
    LiveStream live() override;
    QCoro::Task<LinkResult<CommandRecord>> send(QString command, std::map<QString, JSONValue> params, QString reason,
        QString idempotencyKey, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<CommandRecord>> confirm(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<CommandRecord>> decline(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<CommandRecord>> undo(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::optional<Plan>>> currentPlan(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Plan>> proposePlan(PlanInputs inputs, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Plan>> approvePlan(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<Drive>>> drives(Date from, Date to, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<Charge>>> charges(Date from, Date to, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<Unobserved>>> unobserved(
        Date from, Date to, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<NimboEvent>>> events(Date from, Date to, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<AskResult>> ask(QString question, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Connection>> connection(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<QUrl>> oauthURL(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<bool>> pairing(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Done>> setBilling(
        bool paymentMethodAdded, double limitUsd, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<PreflightResult>> preflight(CancellationToken cancel = {}) override;

    // Not part of either interface: only the host sets the owner's home.
    QCoro::Task<LinkResult<Done>> setHome(Coord home, CancellationToken cancel = {});

private:
    QUrl m_base;
    QPointer<QNetworkAccessManager> m_session;
    bool m_local = false;
    Sleep m_sleep;
};
