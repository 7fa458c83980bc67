#pragma once

#include "Foundation/Result.h"

#include <QString>

#include <optional>

// The credential this computer presents to the Nimbo server. It lives in the desktop
// keychain (the Secret Service) as a generic secret with the attributes service = the
// keychain service name and account = "device-token"; NIMBO_DEVICE_TOKEN overrides it on
// machines without a keychain. Nothing is cached: every caller reads it again, so a
// token added or replaced while the program runs is picked up by the next request. The
// token is never logged or printed.
namespace DeviceToken {

// The service name when nothing overrides it.
QString defaultServiceName();
// NIMBO_KEYCHAIN_SERVICE when set and not empty, else the default.
QString serviceName();

// The token: NIMBO_DEVICE_TOKEN when set and not empty, else the keychain's. Nothing
// when neither has one, when the keychain cannot be reached (no session bus, no Secret
// Service, no libsecret installed, a lookup that does not answer within a few seconds)
// or when the stored secret is not UTF-8 text.
std::optional<QString> read();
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
