#pragma once

#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"
#include "SimulatedCar.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;

struct FleetSimOptions {
    std::uint64_t seed = 1;
    int vehicles = 1; // cars on the account
    int perPage = 2; // largest page of /api/1/vehicles, so that a few cars already need paging
    double accessTokenSeconds = 8 * 3600;
    QString clientId = QStringLiteral("nimbo-test-client");
    QString clientSecret = QStringLiteral("nimbo-test-secret");
    QString region = QStringLiteral("na"); // what /api/1/users/region answers
    Clock clock = systemNow; // tests pass a virtual clock
    std::optional<Date> start; // the cars' start; clock() when absent
};

// The car maker's cloud as the relay meets it, on 127.0.0.1: its sign-in server
// (/oauth2/v3/authorize and /oauth2/v3/token) and its Fleet API (/api/1/...) on one port,
// with an owner's account of simulated cars behind them. Answers are shaped as the car
// maker's public documentation shows them; tests steer the cars, inject failures and read
// what the relay asked for and what it would have been billed.
//
// The cars run on the clock: every request first brings them up to clock(). A car falls
// asleep after a quarter of an hour with nothing to do; reading its data keeps it awake.
class FleetSimulator : public QObject {
    Q_OBJECT

public:
    explicit FleetSimulator(FleetSimOptions options, QObject* parent = nullptr);
    ~FleetSimulator() override;

    // Listens on 127.0.0.1 (a free port); gives the port.
    Result<quint16> start();
    // "http://127.0.0.1:<port>": the Fleet API base, also what the token's audience must be.
    QUrl apiUrl() const;
    // The same server: the base of /oauth2/v3/authorize and /oauth2/v3/token.
    QUrl authUrl() const;

    // Plays the owner in the browser: opens the authorize URL the relay handed out, signs
    // in, consents, and gives the callback URL (redirect_uri?code=...&state=...) the
    // browser would be sent to. The error says what is wrong with the URL. A real GET of
    // the URL does the same and answers 302.
    Result<QUrl> approveSignIn(const QUrl& authorizeUrl);

    // The cars and the owner's choices.
    int carCount() const { return static_cast<int>(m_cars.size()); }
    SimulatedCar& car(int index) { return m_cars.at(static_cast<std::size_t>(index)); }
    const SimulatedCar& car(int index) const { return m_cars.at(static_cast<std::size_t>(index)); }
    // fleet_status lists the cars under key_paired_vins, or under unpaired_vins.
    void setKeyPaired(bool paired) { m_keyPaired = paired; }
    // Cars that need signed commands refuse the REST command endpoint, as the car maker's do.
    void setCommandProtocolRequired(bool required) { m_protocolRequired = required; }
    // Runs every car up to `now`.
    void advanceTo(Date now);

    // The next `count` requests whose path starts with pathPrefix get this answer. An empty
    // body is the car maker's error body for the status; 429 without retryAfter says 30 s.
    struct Failure {
        int status = 500;
        QString pathPrefix = QStringLiteral("/api/");
        int count = 1;
        QByteArray retryAfter;
        QByteArray body;
    };
    void fail(Failure failure);
    // Every access token issued so far is expired from now on.
    void expireAccessTokens();
    // The refresh grant answers that the owner must sign in again.
    void refuseRefresh(bool refuse) { m_refuseRefresh = refuse; }

    // What the relay would be billed for: data reads (vehicle_data), wake-ups and commands,
    // and the free calls (vehicles, vehicle, fleet_status, region, charging history,
    // release notes); tokens counts the grants the token endpoint answered with tokens.
    // A request counts when it reached its endpoint with a live token, whatever the car
    // answered (a 408 of a sleeping car included); injected failures count nowhere.
    struct Counts {
        int data = 0;
        int wakes = 0;
        int commands = 0;
        int free = 0;
        int tokens = 0;
    };
    Counts counts() const { return m_counts; }
    // "GET /api/1/vehicles?page=2" for every request, in order (approveSignIn's included).
    std::vector<QString> seenPaths() const { return m_seen; }

    // The largest request body read; a larger one gets 413 while it arrives.
    static constexpr qint64 maxRequestBody = 1024 * 1024;

    // One answer as the handlers build it.
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
    };

private:
    class Front;
    class Listener;
    friend class Front;
    struct Grant {
        QString redirectUri;
        QString scope;
    };
    struct AccessToken {
        Date expires;
        QString scope;
    };
    struct Receipt {
        int id = 0;
        QString vin;
        ChargeLog charge;
    };

    void handle(const QHttpServerRequest& request, QTcpSocket* socket);
    Reply answer(const QString& method, const QString& path, const QUrlQuery& query, const QHttpServerRequest& request);
    Result<QUrl> authorize(const QUrlQuery& query);
    Reply tokenGrant(const QByteArray& body);
    Reply issueTokens(const QString& scope);
    Reply api(const QString& method, const QStringList& parts, const QUrlQuery& query, const QByteArray& body,
        const AccessToken& access);
    Reply vehicleList(const QUrlQuery& query);
    Reply vehicleData(int index, const QUrlQuery& query);
    Reply carCommand(int index, const QString& name, const QByteArray& body, const AccessToken& access);
    Reply fleetStatus(const QByteArray& body);
    Reply chargingHistory(const QUrlQuery& query);
    std::optional<Reply> injectedFailure(const QString& path);
    JSONTree vehicleSummary(int index) const;
    // The car a path names by VIN or by id; -1 when none.
    int carIndex(const QString& tag) const;
    QString randomHex(int bytes);
    void catchUp();

    FleetSimOptions m_options;
    std::unique_ptr<Front> m_http;
    quint16 m_port = 0;
    std::vector<SimulatedCar> m_cars;
    std::mt19937_64 m_rng;
    bool m_keyPaired = true;
    bool m_protocolRequired = false;
    bool m_refuseRefresh = false;
    std::map<QString, Grant> m_codes; // single use
    std::map<QString, QString> m_refreshTokens; // live ones and their scope; single use
    std::map<QString, AccessToken> m_accessTokens;
    std::vector<Failure> m_failures;
    std::vector<Receipt> m_receipts;
    Counts m_counts;
    std::vector<QString> m_seen;
};
