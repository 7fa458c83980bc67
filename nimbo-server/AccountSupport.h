#pragma once

#include "ApiReply.h"

#include "Foundation/Date.h"
#include "Foundation/JSONCodec.h"
#include "Records/AccountRecords.h"
#include "Records/ConnectionStatus.h"
#include "Records/ServiceBodies.h"

#include <QDateTime>
#include <QUrlQuery>

#include <cmath>
#include <optional>

// What the simulated account's files share: the simulation's timings and prices, and the
// small helpers of its answers.
namespace SimAccount {
inline constexpr double pollSeconds = 30;
inline constexpr double bufferSeconds = 300;
inline constexpr double sendingSeconds = 2;
inline constexpr double giveUpSeconds = 60;
inline constexpr double unlockedAlertSeconds = 600;
inline constexpr std::size_t bufferCapacity = 2000;
inline constexpr double homeRateUsd = 0.15;
inline constexpr double fastRateUsd = 0.48;
inline constexpr double monthlyCreditUsd = 10;
inline constexpr double readUsd = 0.002;
inline constexpr double wakeUsd = 0.02;
inline constexpr double commandUsd = 0.001;
inline constexpr double telemetryMonthUsd = 3.5;
inline constexpr double spendAlertLevel = 0.8;

inline double ms(Date d)
{
    return std::round(d.unixMillis());
}
inline double round1(double v)
{
    return std::round(v * 10) / 10;
}
inline double round2(double v)
{
    return std::round(v * 100) / 100;
}

inline QString iso(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::UTC).toString(Qt::ISODate);
}

// A whole number of milliseconds from a query parameter.
inline std::optional<double> millisParam(const QUrlQuery& query, const QString& name)
{
    if (!query.hasQueryItem(name))
        return std::nullopt;
    bool ok = false;
    const qlonglong v = query.queryItemValue(name).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<double>(v);
}

template<class T> Result<T> body(const ApiRequest& request)
{
    return Json::decode<T>(request.body);
}

inline ApiReply badRequest(const QString& message)
{
    return ApiReply::error(400, "bad_request", message);
}

inline ApiReply okReply()
{
    return ApiReply::json(OK { true });
}

// GET /connection: one object read two ways, as the sign-in status and as the pairing state.
inline ApiReply connectionReply(const ConnectionStatus& status, const Connection& link)
{
    JSONTree::Object merged = *Json::encodeValue(status).object();
    const JSONTree linkTree = Json::encodeValue(link);
    for (const auto& member : *linkTree.object())
        merged.push_back(member);
    return ApiReply::json(JSONTree(std::move(merged)));
}
} // namespace SimAccount
