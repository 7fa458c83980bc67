#pragma once

#include "Foundation/Result.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

// What the owner tells the relay in its settings file (JSON). Every URL is checked, every
// path made absolute; a wrong setting stops the start with one sentence naming it.
struct RelaySettings {
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 listenPort = 8754;
    QUrl publicURL; // where the owner's browser reaches the relay
    QUrl apiURL; // the Fleet API of the owner's region
    QUrl authURL; // base of /oauth2/v3/authorize
    QUrl tokenURL; // base of /oauth2/v3/token
    QString clientID;
    QString clientSecretFile; // empty: the secret is in the database already
    QString domain; // where the car maker finds the relay's public key
    QString database;
    QString keyFile; // the key that seals secrets in the database
    QString tlsCert;
    QString tlsKey;

    // The car maker's published prices, in US dollars per call, and the monthly credit.
    struct Prices {
        double dataUsd = 1.0 / 500;
        double wakeUsd = 1.0 / 50;
        double commandUsd = 1.0 / 1000;
        double monthlyCreditUsd = 10;
    } prices;

    QUrl callbackURL() const; // publicURL + /oauth/callback
    QString pairingLink() const; // the car maker's page that adds the relay's key to the car

    static Result<RelaySettings> read(const QString& path);
    static Result<RelaySettings> parse(const QByteArray& json, const QString& folder);
};
