#pragma once

#include "Foundation/Result.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// The credential this computer presents to the Nimbo server. It lives in the desktop
// keychain (the Secret Service) as a generic secret with the attributes service = the
// keychain service name and account = "device-token"; NIMBO_DEVICE_TOKEN overrides it on
// machines without a keychain. The keychain's token is read once per process, off the
// main thread where it can be (prefetch), and kept in memory; it is read again after the
// server refused it and when Nimbo stores a new one. A token is never logged or printed.
namespace DeviceToken {

// The service name when nothing overrides it.
QString defaultServiceName();
// NIMBO_KEYCHAIN_SERVICE when set and not empty, else the default.
QString serviceName();

// The token: NIMBO_DEVICE_TOKEN when set and not empty, else the keychain's (the kept
// one, or read now, waiting for a read already under way). Nothing when neither has
// one, when the keychain cannot be reached (no session bus, no Secret Service, no
// libsecret installed, a lookup that does not answer within a few seconds) or when the
// stored secret is not UTF-8 text. Nothing found is not kept: the next call looks again.
std::optional<QString> read();
// Starts reading the keychain's token on a worker thread, unless it is kept or being read.
void prefetch();
// The server refused the token: the next read asks the keychain again.
void forget();
// Keeps the token in the keychain under serviceName(), replacing any earlier one. The
// token is trimmed; an empty one, a session without a keychain or a keychain that does
// not answer within a few seconds fails with a sentence for the owner.
Result<Done> store(const QString& token);
// Forgets the keychain's token; nothing stored is no failure.
Result<Done> remove();

// A token that can go into a header line as it is: printable ASCII without blanks, at
// most 4096 characters. Anything else could add header lines to a request.
bool isWellFormed(const QString& token);

} // namespace DeviceToken

// A token read once and kept, for DeviceToken and its tests: lookup is the slow read.
class TokenCache {
public:
    using Lookup = std::function<std::optional<QString>()>;
    explicit TokenCache(Lookup lookup);
    TokenCache(const TokenCache&) = delete;
    TokenCache& operator=(const TokenCache&) = delete;

    std::optional<QString> get();
    void prefetch();
    void forget();
    void keep(QString token);

private:
    std::optional<QString> finished(std::optional<QString> token);

    Lookup m_lookup;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<QString> m_token;
    bool m_looking = false;
};
