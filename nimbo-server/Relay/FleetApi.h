#pragma once

#include "Foundation/Cancellation.h"

#include "RelaySettings.h"

#include "ApiReply.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"

#include <QCoroTask>
#include <QUrlQuery>

#include <functional>
#include <memory>

class RelayStore;

// What a call to the car maker came to when it did not succeed: the car maker's status
// (0 when nothing answered) and the answer the Nimbo API gives for it.
struct FleetError {
    int status = 0;
    ApiReply reply;
};

// The relay's one way to the car maker: sign-in, the tokens (refreshed before they expire;
// a rotated refresh token is stored before the access token it came with is used), the
// owner's region, and every API call, counted by kind for the bill. Failures arrive as the
// Nimbo API's own statuses and codes.
class FleetApi {
public:
    enum class Kind { data, wake, command, free };

    FleetApi(RelaySettings settings, RelayStore& store, Clock clock);
    // Calls in flight end at their next step, touching nothing of this object.
    ~FleetApi();
    FleetApi(const FleetApi&) = delete;
    FleetApi& operator=(const FleetApi&) = delete;

    // The car maker's sign-in page for a new sign-in.
    QUrl authorizeUrl(const QString& state) const;
    // Trades the code from the sign-in callback for tokens and finds the account's region.
    QCoro::Task<Result<Done, FleetError>> signIn(QString code);
    bool signedIn() const;
    // The car maker refused the stored sign-in: the owner must sign in again.
    bool loginRequired() const { return m_loginRequired; }

    // One API call under the region's base; the answer's JSON on 2xx.
    QCoro::Task<Result<JSONTree, FleetError>> call(
        QByteArray method, QString path, QUrlQuery query, std::optional<JSONTree> body, Kind kind);

    // Counted so far this month, by kind name ("data", "wake", "command", "free").
    static QString kindName(Kind kind);

    // The Nimbo API's answer for a failed call to the car maker.
    static ApiReply contractError(int status, const JSONTree& body, std::optional<double> retryAfter);

private:
    struct Tokens {
        QString access;
        double expiresMs = 0;
        QString refresh;
    };
    struct Answer {
        int status = 0;
        JSONTree body;
        std::optional<double> retryAfter;
        QString failure; // why nothing answered
    };

    QCoro::Task<Answer> send(
        QUrl url, QByteArray method, QByteArray contentType, std::optional<QByteArray> body, QString bearer);
    QCoro::Task<Result<Done, FleetError>> grant(QUrlQuery form);
    QCoro::Task<Result<QString, FleetError>> accessToken();
    QCoro::Task<Result<Done, FleetError>> findRegion();
    Result<Tokens> storedTokens() const;
    QUrl apiBase() const;
    Result<QString> clientSecret() const;

    RelaySettings m_settings;
    RelayStore& m_store;
    Clock m_clock;
    bool m_loginRequired = false;
    // Held in memory when the database refused them, so that a rotated token is not lost.
    std::optional<Tokens> m_unsaved;
    // A refresh in flight; others wait for it instead of spending the same refresh token.
    std::shared_ptr<AsyncEvent> m_refreshing;
    // Cancelled when this object goes: every coroutine checks its copy of the token after
    // each wait before it touches a member.
    CancellationSource m_stopped;
};
