#pragma once

#include "Foundation/Coord.h"
#include "Foundation/Result.h"
#include "Stats/Fuel.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class SettingsStore;

// The owner's own prices as they gave them; money in `currency`.
struct OwnerRates {
    QString currency = QStringLiteral("USD");
    std::optional<double> homeRatePerKwh;
    std::optional<Fuel::Price> gasPrice;
    std::optional<Fuel::Consumption> consumption;
    friend bool operator==(const OwnerRates&, const OwnerRates&) = default;
};

// The host's own settings, kept in the app's settings store. Every value is checked
// when it is set, so readers can trust what they get back; a stored value that no
// longer parses (edited by hand) reads as unset.
class HostSettings {
public:
    explicit HostSettings(SettingsStore& store);

    struct Key {
        const char* name; // "server", "home", ...
        const char* summary; // one line for `nimbo settings --help`
        const char* example; // a value that would be accepted
    };
    // In the order `nimbo settings` lists them.
    static const std::vector<Key>& keys();
    static bool isKey(const QString& name);

    // The canonical form of text for the named setting, or why it is refused.
    static Result<QString> check(const QString& key, const QString& text);
    // Checks text for the named setting and stores its canonical form; fails as well
    // when the store could not be written.
    Result<Done> set(const QString& key, const QString& text);
    Result<Done> unset(const QString& key);
    // The stored canonical text; nothing when unset or unreadable.
    std::optional<QString> text(const QString& key) const;

    std::optional<QUrl> server() const;
    std::optional<Coord> home() const;
    // Money in the owner's currency: the home rate and the gas price are in it, and so
    // is everything priced with them. When none is set: USD if rates are stored (they
    // were written before there was a choice), else the locale's; the first rate set
    // stores the currency it was given in.
    QString currency() const;
    std::optional<double> homeRatePerKwh() const;
    // The gas price and consumption as the owner gave them, and converted to the kit's
    // units, per gallon and miles per gallon.
    std::optional<Fuel::Price> gasPrice() const;
    std::optional<Fuel::Consumption> consumption() const;
    std::optional<double> gasPricePerGallon() const;
    std::optional<double> mpg() const;
    OwnerRates rates() const;
    std::optional<QString> palette() const;

private:
    SettingsStore& m_store;
};
