#pragma once

#include "Foundation/Result.h"

#include <QByteArray>

// Seals the relay's secrets (the car maker's tokens, the client secret) for the database
// with a key kept in a file of the owner's alone: a database copied without its key
// reveals nothing, and a sealed value changed by a single bit does not open.
class SecretBox {
public:
    // The key in `path`, made (32 random bytes, mode 0600) when the file does not exist.
    // A key file that others may read or write, or that is not 32 bytes, is refused.
    static Result<SecretBox> open(const QString& path);
    // A box with a key given directly.
    static SecretBox withKey(const QByteArray& key);

    QByteArray seal(const QByteArray& plain) const; // nonce then ciphertext
    Result<QByteArray> unseal(const QByteArray& sealed) const;

private:
    QByteArray m_key;
};
