#pragma once

#include "Foundation/Result.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CarLink;
class CarService;
class QObject;

// The client of one Nimbo server as the app holds it: one object behind both interfaces,
// which keeps the network manager it sends through alive while either is held.
struct ServerClient {
    QUrl base;
    std::shared_ptr<CarLink> link;
    std::shared_ptr<CarService> service;
};

// All that the app does through Qt Network, in a module of the app's own. The window paints
// before Qt Network, Qt WebSockets and the libraries behind them (Kerberos, the proxy
// resolver) are loaded; the host loads the module when it first connects.
class NetworkModule {
public:
    virtual ~NetworkModule() = default;

    // The kit's client of the server at `base`, on a network manager of its own.
    virtual ServerClient connectTo(const QUrl& base) = 0;
    // Tells `changed` whether this computer is online each time that changes, for as long
    // as `context` lives.
    virtual void followNetwork(QObject* context, std::function<void(bool online)> changed) = 0;
    // Listens on the local socket `name`, only for this user, and calls `raise` for each
    // request to raise the window, for as long as `context` lives. A socket of that name
    // is taken over: the caller holds the lock that names it.
    virtual Result<Done> listenForRaise(QObject* context, const QString& name, std::function<void()> raise) = 0;
    // Asks the app listening on `name` to raise its window, waiting up to waitMs for it to
    // listen; false when none answered.
    virtual bool askToRaise(const QString& name, int waitMs) = 0;

    // The module, loaded on first use and kept; an error that says it is missing or damaged.
    static Result<NetworkModule*> load();
};

// What the module exports.
using NetworkModuleEntry = NetworkModule* (*)();
inline constexpr char networkModuleSymbol[] = "nimboNetworkModule";
