#pragma once

#include "SecretBox.h"

#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

// The relay's database (SQLite, write-ahead log, every commit synced): devices, the car
// maker's tokens sealed by the secret box, sign-in states, the account's settings, the
// car's reads and history, and the calls counted for the bill. Schema changes are numbered
// migrations, applied in order at open. Every write reports failure; nothing is assumed.
class RelayStore {
public:
    static Result<std::unique_ptr<RelayStore>> open(const QString& path, SecretBox box);
    ~RelayStore();
    RelayStore(const RelayStore&) = delete;
    RelayStore& operator=(const RelayStore&) = delete;

    // The schema version after the migrations.
    int version() const;

    // Devices. A device's token is shown once, at creation; only its hash is kept.
    struct Device {
        QString name;
        double createdMs = 0;
        std::optional<double> lastUsedMs;
    };
    Result<QString> addDevice(const QString& name, Date now);
    Result<std::vector<Device>> devices() const;
    Result<bool> revokeDevice(const QString& name); // false: no such device
    // The device that holds this token; its last use is noted at most once a minute.
    std::optional<QString> deviceFor(QByteArrayView token, Date now);
    bool deviceExists(const QString& name) const;

    // Secrets, sealed at rest. Several are written in one transaction, so that a refresh
    // token and the access token it gave are never stored apart.
    Result<Done> putSecrets(const std::vector<std::pair<QString, QByteArray>>& secrets);
    Result<std::optional<QByteArray>> secret(const QString& name) const;
    Result<Done> dropSecrets(const std::vector<QString>& names);

    // Sign-in states: random, single use, short-lived, bound to the device that asked.
    Result<QString> newSignInState(const QString& device, Date expires);
    // The device that asked for `state` when it is known and not expired; forgotten at once.
    Result<std::optional<QString>> takeSignInState(const QString& state, Date now);

    // The account's settings, each a JSON value.
    Result<Done> put(const QString& key, const JSONTree& value);
    std::optional<JSONTree> get(const QString& key) const;

    // Records by kind ("read", "drive", "charge", "unobserved", "event", "command", "plan",
    // "alert"), each a JSON body with an id and an instant; one kind per list of the API.
    Result<Done> putRecord(
        const QString& kind, const QString& id, const QString& vin, double atMs, const JSONTree& body);
    Result<std::vector<JSONTree>> records(
        const QString& kind, const QString& vin, double fromMs, double toMs, int limit = 10000) const;
    // The newest record of a kind for a car.
    std::optional<JSONTree> newest(const QString& kind, const QString& vin) const;
    // Keeps the newest `keep` records of a kind for a car.
    Result<Done> trim(const QString& kind, const QString& vin, int keep);

    // Calls to the car maker, counted by month ("2026-12") and kind ("data", "wake",
    // "command", "free").
    Result<Done> countCall(const QString& month, const QString& kind);
    std::map<QString, double> calls(const QString& month) const;

private:
    RelayStore(QString connection, SecretBox box);
    Result<Done> migrate();

    QString m_connection;
    SecretBox m_box;
    std::map<QString, double> m_lastNoted; // device -> when its last use was written
};
