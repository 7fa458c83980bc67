#pragma once

#include "Foundation/Result.h"

#include <QString>

// Where the app keeps the device token it was given once. The server client reads the
// token itself at every request (the keychain, or NIMBO_DEVICE_TOKEN), so a keychain
// here only stores, forgets and tells whether there is one.
class TokenKeychain {
public:
    virtual ~TokenKeychain() = default;
    virtual bool has() const = 0;
    virtual Result<Done> store(const QString& token) = 0;
    virtual Result<Done> remove() = 0;
};

// The desktop's Secret Service.
class SecretServiceKeychain final : public TokenKeychain {
public:
    bool has() const override;
    Result<Done> store(const QString& token) override;
    Result<Done> remove() override;
};

// A token held in this process's environment only, where the server client finds it and
// nothing is written anywhere: the tour's keychain, and the tests'.
class ProcessKeychain final : public TokenKeychain {
public:
    bool has() const override;
    Result<Done> store(const QString& token) override;
    Result<Done> remove() override;
    int stores() const { return m_stores; }

private:
    int m_stores = 0;
};
