#pragma once

#include "Records/BufferedReading.h"
#include "Records/ConnectionStatus.h"
#include "Records/LinkFailure.h"
#include "Records/ReleaseNote.h"
#include "Records/VehicleChoice.h"
#include "Records/VehicleRead.h"
#include "Foundation/Cancellation.h"
#include "Foundation/Date.h"
#include "Records/SuperchargerSession.h"

#include <QCoroTask>
#include <QUrl>

#include <vector>

// The car as the connection controller reaches it: through the system's own server.
// The service client implements it over HTTP; tests use a scripted fake.
//
// Contract for implementations:
// - Every call but hasDeviceToken() is a coroutine on the main thread that completes
//   with a LinkResult: the value, or a LinkFailure that says why (LinkFailure.h).
//   Nothing is thrown: QCoro 0.8 swallows exceptions of tasks nobody awaits.
// - An HTTP answer outside 2xx fails with LinkError::from(status, code, retryAfter); a
//   URL-loading failure with LinkError::network (or, from a link that cannot tell, a
//   LoadingFailure); a 2xx body that does not decode with an Error naming the key.
// - The token is observed while waiting: once it is cancelled the call stops waiting
//   (the HTTP client aborts its reply) and completes with Cancelled soon after, without
//   resuming the caller from inside cancel(). A call that finishes anyway may still
//   return its value; callers check their token after every co_await regardless.
// - Arguments are taken by value: a coroutine's reference parameters may dangle once
//   it suspends.
// - One instance serves concurrent calls; it keeps no per-call state.
//
// The token parameter defaults to one that is never cancelled, for callers that let
// a call run to its end.
class CarLink {
public:
    virtual ~CarLink() = default;

    // False when this Mac has no credential for the server; then nothing else is tried.
    // Synchronous and never fails.
    virtual bool hasDeviceToken() const = 0;

    // The three flags, read fresh on each call.
    virtual QCoro::Task<LinkResult<ConnectionStatus>> connectionStatus(CancellationToken cancel = {}) = 0;
    // A page that lets the owner sign in to the car maker.
    virtual QCoro::Task<LinkResult<QUrl>> signInURL(CancellationToken cancel = {}) = 0;
    // True once the car has accepted this system's key.
    virtual QCoro::Task<LinkResult<bool>> keyPaired(CancellationToken cancel = {}) = 0;
    // Every car of the account, possibly none.
    virtual QCoro::Task<LinkResult<std::vector<VehicleChoice>>> vehicles(CancellationToken cancel = {}) = 0;
    // Chooses the car; afterwards connectionStatus() reports vehicleSelected.
    virtual QCoro::Task<LinkResult<Done>> select(QString vin, CancellationToken cancel = {}) = 0;
    // fresh: a new read of the car (it may be asleep and carry no data); otherwise the
    // last read the server holds.
    virtual QCoro::Task<LinkResult<VehicleRead>> vehicle(bool fresh, CancellationToken cancel = {}) = 0;
    // Sends the wake request; does not wait for the car to come online.
    virtual QCoro::Task<LinkResult<Done>> wake(CancellationToken cancel = {}) = 0;
    // Readings the server buffered since the date.
    virtual QCoro::Task<LinkResult<std::vector<BufferedReading>>> readings(Date since, CancellationToken cancel = {})
        = 0;
    // Notes of the installed release, or of the staged one.
    virtual QCoro::Task<LinkResult<std::vector<ReleaseNote>>> releaseNotes(bool staged, CancellationToken cancel = {})
        = 0;
    // Fast-charging receipts since the date.
    virtual QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> chargingHistory(
        Date since, CancellationToken cancel = {})
        = 0;
};
