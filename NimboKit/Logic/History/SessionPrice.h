#pragma once

#include "History/ChargeSession.h"

#include <QString>

#include <optional>
#include <variant>

// What a charging session cost: at home by the owner's rate, at a fast charger by its
// receipt, or unpriced with the reason the owner can act on.
struct SessionPrice {
    // At the owner's rate, so in the owner's currency.
    struct Home {
        double amount = 0;
        double ratePerKwh = 0;
        QString currency;
        friend bool operator==(const Home&, const Home&) = default;
    };
    struct Supercharger {
        double total = 0;
        QString currency;
        std::optional<QString> site;
        friend bool operator==(const Supercharger&, const Supercharger&) = default;
    };
    struct Unpriced {
        QString reason;
        friend bool operator==(const Unpriced&, const Unpriced&) = default;
    };

    std::variant<Home, Supercharger, Unpriced> value;

    static SessionPrice home(double amount, double ratePerKwh, QString currency = QStringLiteral("USD"))
    {
        return { Home { amount, ratePerKwh, std::move(currency) } };
    }
    static SessionPrice supercharger(double total, QString currency, std::optional<QString> site)
    {
        return { Supercharger { total, std::move(currency), std::move(site) } };
    }
    static SessionPrice unpriced(QString reason) { return { Unpriced { std::move(reason) } }; }

    // The amount in the user's locale ("$3.00"); "—" when unpriced.
    QString label() const;
    QString label(const QString& locale) const;

    friend bool operator==(const SessionPrice&, const SessionPrice&) = default;
};

// A session with its price; its identity is the session's start.
struct PricedSession {
    ChargeSession session;
    SessionPrice price;

    Date id() const { return session.start; }
    friend bool operator==(const PricedSession&, const PricedSession&) = default;
};
