#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QObject>
#include <QUrl>

#include "Foundation/Date.h"
#include "Foundation/Result.h"
#include "Foundation/Sleep.h"
#include "NetworkModule.h"

#include <functional>
#include <memory>
#include <optional>

class Host;
class SettingsStore;
class TokenKeychain;

// The app's host: the kit's Host on the configured server, built once a server is set and
// rebuilt when the owner changes it, exactly as `nimbo run` wires it (every read into the
// log, the snapshot saved on change, back-fill, no polling). Its client of the server comes
// from the network module, which the first build loads.
class AppHost : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::shared_ptr<SettingsStore> defaults; // the app's settings
        std::shared_ptr<SettingsStore> shared; // the widget's suite
        QString readingsPath;
        std::shared_ptr<TokenKeychain> keychain;
        Clock now = systemNow;
        Sleep sleep = sleepFor;
        std::function<void(const QUrl&)> openURL;
    };

    explicit AppHost(Options options, QObject* parent = nullptr);
    ~AppHost() override;

    // Nothing until a server is set.
    Host* host() const { return m_host.get(); }
    // The host's client; a copy keeps it alive for a call that waits, even past a rebuild.
    const ServerClient& client() const { return m_client; }
    // Why there is no host although a server is set: the network module cannot be loaded.
    const QString& problem() const { return m_problem; }
    std::optional<QUrl> server() const;
    bool hasToken() const;
    Date now() const { return m_options.now(); }
    SettingsStore& defaults() const { return *m_options.defaults; }
    void openURL(const QUrl& url) const { m_options.openURL(url); }

    // Checks the address as `nimbo settings set server` does, stores it and starts a host on it.
    Result<Done> setServer(const QString& text);
    // Keeps the token in the keychain and checks the connection again with it.
    Result<Done> setToken(const QString& token);
    Result<Done> removeToken();
    // Builds the host on the stored server, if any, and starts it once there is a token.
    // Fails, and keeps the reason as problem(), when the network module cannot be loaded.
    Result<Done> start();
    void stop();

signals:
    void hostChanged();
    void tokenChanged();

private:
    Result<Done> build(const QUrl& server);

    Options m_options;
    ServerClient m_client;
    std::unique_ptr<Host> m_host;
    QString m_problem;
};
