#pragma once

#include "ApiReply.h"

#include "Foundation/Date.h"
#include "Records/Endpoints.h"

#include <QByteArrayView>
#include <QCoroTask>

#include <optional>
#include <vector>

// What answers the Nimbo API behind the server's routes: the simulated account of the demo
// and the tests, or the relay on the car maker's Fleet API. The server checks the device,
// routes the path and carries the live stream; an account only answers and produces frames.
class Account {
public:
    virtual ~Account() = default;

    // The name of the device that holds this bearer token, or nothing.
    virtual std::optional<QString> deviceFor(QByteArrayView token) = 0;
    // Whether a device that was let in may still listen; checked while its stream is open.
    virtual bool stillAllowed(const QString& device) = 0;

    // A request to a known endpoint, from a device that was let in.
    virtual QCoro::Task<ApiReply> answer(Endpoint endpoint, ApiRequest request, QStringList segments, QString device)
        = 0;
    // A GET outside the API (pages the owner's browser opens); nothing for an unknown path.
    virtual QCoro::Task<std::optional<ApiReply>> page(ApiRequest request) = 0;

    // Why a live stream cannot open now, or nothing when it can.
    virtual std::optional<ApiReply> refuseLive() = 0;
    // What a new live connection hears first: the snapshot and what it would have missed.
    virtual std::vector<QByteArray> openingFrames() = 0;
    // Live frames produced since the last call, oldest first.
    virtual std::vector<QByteArray> takeFrames() = 0;
    // Time has come to `now`: a simulation steps; a relay has its own timers and may ignore it.
    virtual void advanceTo(Date now) = 0;
};
