#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

// Every path of the Nimbo API, once: the servers route by this table, so a new endpoint
// is one row here and its behaviour in each account.
enum class Endpoint {
    state,
    live,
    send,
    confirm,
    decline,
    undo,
    currentPlan,
    proposePlan,
    approvePlan,
    drives,
    charges,
    unobserved,
    events,
    ask,
    connection,
    oauthStart,
    pairing,
    setHome,
    setBilling,
    preflight,
    vehicles,
    select,
    vehicle,
    wake,
    readings,
    releaseNotes,
    chargingHistory,
};

struct EndpointRow {
    Endpoint endpoint;
    const char* method; // nullptr: any method (the live stream's upgrade)
    const char16_t* path; // after "/nimbo/api"; "*" stands for one segment, such as an id
};

namespace Endpoints {
// Every row, in the order of the API's documentation.
std::span<const EndpointRow> all();

// The endpoint's row.
const EndpointRow& row(Endpoint endpoint);
// The endpoint's path with each "*" filled by the next id, percent-encoded so that an id
// is one segment whatever it holds ("/", "?" and "#" cannot change the endpoint).
QString path(Endpoint endpoint, const QStringList& ids = {});

// Where a request goes: the endpoint and the path's segments, or the methods the path
// takes when it exists but not for this method (a 405), or neither (a 404).
struct Route {
    std::optional<Endpoint> endpoint;
    QStringList segments;
    QByteArrayList allowed;
};
Route route(QStringView method, QStringView path);
} // namespace Endpoints
