#pragma once

#include <QString>

#include <optional>

// The error of every car-link call that reached the server, each with the one sentence
// the owner sees. Payloads: retryAfter (seconds) for rateLimited and teslaUnavailable,
// status for server; zero elsewhere, so that equality compares case and payload.
struct LinkError {
    enum class Kind {
        rateLimited,
        teslaUnavailable,
        server,
        deviceNotAllowed,
        teslaLoginRequired,
        billingRequired,
        forbidden,
        partnerUnregistered,
        noVehicle,
        network,
    };

    Kind kind = Kind::server;
    double retryAfter = 0;
    int status = 0;
    // deviceNotAllowed: why the server refused the device token, in its own words ("This
    // device token was revoked."); the owner needs it to know what to fix. Not compared.
    QString reason;

    static LinkError rateLimited(double retryAfter) { return { Kind::rateLimited, retryAfter, 0 }; }
    static LinkError teslaUnavailable(double retryAfter) { return { Kind::teslaUnavailable, retryAfter, 0 }; }
    static LinkError server(int status) { return { Kind::server, 0, status }; }
    static LinkError deviceNotAllowed() { return { Kind::deviceNotAllowed }; }
    static LinkError teslaLoginRequired() { return { Kind::teslaLoginRequired }; }
    static LinkError billingRequired() { return { Kind::billingRequired }; }
    static LinkError forbidden() { return { Kind::forbidden }; }
    static LinkError partnerUnregistered() { return { Kind::partnerUnregistered }; }
    static LinkError noVehicle() { return { Kind::noVehicle }; }
    static LinkError network() { return { Kind::network }; }

    // The error for an HTTP answer outside 2xx: status 0 when the answer was not HTTP,
    // code the "error" member of the server's error body, retryAfter the "retry-after"
    // header in seconds. Never gives network: that is a loading failure, not an answer.
    // reason: the "message" member of that body.
    static LinkError from(int status, const std::optional<QString>& code, std::optional<double> retryAfter,
        const std::optional<QString>& reason = std::nullopt);

    // The finished sentence shown to the owner.
    QString message() const;

    friend bool operator==(const LinkError& a, const LinkError& b)
    {
        return a.kind == b.kind && a.retryAfter == b.retryAfter && a.status == b.status;
    }
};
