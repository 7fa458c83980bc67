#include "HostSettings.h"

#include "Foundation/OwnerLocale.h"
#include "Foundation/ServerURL.h"
#include "Foundation/SettingsStore.h"
#include "Stats/Fuel.h"

#include <QLocale>

#include <cmath>

namespace {

const QString prefix = QStringLiteral("host/");

Result<QString> positiveNumber(const QString& text, const QString& what)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return fail(QStringLiteral("%1 must be a positive number, not \"%2\".").arg(what, text));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

Result<QString> coordinate(const QString& text)
{
    const QStringList parts = text.split(u',');
    bool okLat = false;
    bool okLon = false;
    const double lat = parts.size() == 2 ? parts[0].trimmed().toDouble(&okLat) : 0;
    const double lon = parts.size() == 2 ? parts[1].trimmed().toDouble(&okLon) : 0;
    if (!okLat || !okLon || !(lat >= -90 && lat <= 90) || !(lon >= -180 && lon <= 180))
        return fail(QStringLiteral("The home coordinate must read LAT,LON in decimal degrees (for example "
                                   "37.4419,-122.1430), not \"%1\".")
                        .arg(text));
    return QString(QString::number(lat, 'g', QLocale::FloatingPointShortest) + u','
        + QString::number(lon, 'g', QLocale::FloatingPointShortest));
}

Result<QString> serverURL(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http"))
        return fail(
            QStringLiteral("The server must be an https URL such as https://nimbo.example.com, not \"%1\".").arg(text));
    // Refused here as every program would refuse it later: the token never travels in clear.
    if (auto safe = checkServerURL(url); !safe)
        return Unexpected { safe.error() };
    return url.toString();
}

Result<QString> paletteName(const QString& text)
{
    const QString t = text.trimmed();
    if (t != u"nimbo" && t != u"ember")
        return fail(QStringLiteral("The palette is \"nimbo\" or \"ember\", not \"%1\".").arg(text));
    return t;
}

Result<QString> currencyCode(const QString& text)
{
    const QString code = text.trimmed().toUpper();
    if (!OwnerLocale::isCurrencyCode(code))
        return fail(
            QStringLiteral("The currency must be an ISO 4217 code such as EUR, GBP or USD, not \"%1\".").arg(text));
    return code;
}

Result<QString> canonical(const QString& key, const QString& text)
{
    if (key == u"server")
        return serverURL(text);
    if (key == u"home")
        return coordinate(text);
    if (key == u"homeRate")
        return positiveNumber(text, QStringLiteral("The home electricity rate (per kWh)"));
    if (key == u"currency")
        return currencyCode(text);
    if (key == u"gasPrice") {
        auto price = Fuel::parsePrice(text);
        if (!price)
            return Unexpected { price.error() };
        return Fuel::canonical(*price);
    }
    if (key == u"mpg") {
        auto consumption = Fuel::parseConsumption(text);
        if (!consumption)
            return Unexpected { consumption.error() };
        return Fuel::canonical(*consumption);
    }
    if (key == u"palette")
        return paletteName(text);
    return fail(QStringLiteral("There is no setting \"%1\". Run `nimbo settings --help` for the list.").arg(key));
}

} // namespace

HostSettings::HostSettings(SettingsStore& store)
    : m_store(store)
{
}

const std::vector<HostSettings::Key>& HostSettings::keys()
{
    static const std::vector<Key> table {
        { "server", "URL of Nimbo's server (https; plain http only to this machine)", "https://nimbo.example.com" },
        { "home", "home coordinate as LAT,LON, for sessions charged at home", "37.4419,-122.1430" },
        { "currency", "ISO 4217 code of your money (default: your locale's, LC_MONETARY)", "EUR" },
        { "homeRate", "home electricity rate per kWh, in your currency", "0.31" },
        { "gasPrice", "gas price per gallon, or per litre as N/L, in your currency", "4.59" },
        { "mpg", "fuel economy of the gas car you compare with, in MPG or as N L/100km", "28" },
        { "palette", "colour palette: nimbo or ember", "nimbo" },
    };
    return table;
}

Result<QString> HostSettings::check(const QString& key, const QString& text)
{
    return canonical(key, text);
}

Result<Done> HostSettings::set(const QString& key, const QString& text)
{
    auto value = canonical(key, text);
    if (!value)
        return Unexpected { value.error() };
    // The first amount of money fixes its currency, so that a later change of locale
    // cannot turn the owner's dollars into euros.
    if ((key == u"homeRate" || key == u"gasPrice") && !m_store.value(prefix + QStringLiteral("currency")).isValid())
        if (auto pinned = m_store.setValue(prefix + QStringLiteral("currency"), currency()); !pinned)
            return pinned;
    return m_store.setValue(prefix + key, *value);
}

bool HostSettings::isKey(const QString& name)
{
    const auto& table = keys();
    return std::any_of(table.begin(), table.end(), [&](const Key& k) { return name == QLatin1String(k.name); });
}

Result<Done> HostSettings::unset(const QString& key)
{
    if (!isKey(key))
        return fail(QStringLiteral("There is no setting \"%1\". Run `nimbo settings --help` for the list.").arg(key));
    return m_store.remove(prefix + key);
}

std::optional<QString> HostSettings::text(const QString& key) const
{
    const QVariant stored = m_store.value(prefix + key);
    if (!stored.isValid())
        return std::nullopt;
    // A hand-edited value that no longer passes the checks reads as unset.
    auto value = canonical(key, stored.toString());
    if (!value)
        return std::nullopt;
    return *value;
}

std::optional<QUrl> HostSettings::server() const
{
    auto t = text(QStringLiteral("server"));
    return t ? std::optional<QUrl>(QUrl(*t)) : std::nullopt;
}

std::optional<Coord> HostSettings::home() const
{
    auto t = text(QStringLiteral("home"));
    if (!t)
        return std::nullopt;
    const QStringList parts = t->split(u',');
    return Coord { parts[0].toDouble(), parts[1].toDouble() };
}

static std::optional<double> number(const std::optional<QString>& t)
{
    return t ? std::optional<double>(t->toDouble()) : std::nullopt;
}

std::optional<double> HostSettings::homeRatePerKwh() const
{
    return number(text(QStringLiteral("homeRate")));
}
QString HostSettings::currency() const
{
    if (auto code = text(QStringLiteral("currency")))
        return *code;
    // Rates stored before there was a currency setting were in USD.
    if (m_store.value(prefix + QStringLiteral("homeRate")).isValid()
        || m_store.value(prefix + QStringLiteral("gasPrice")).isValid())
        return QStringLiteral("USD");
    return OwnerLocale::currency();
}
std::optional<Fuel::Price> HostSettings::gasPrice() const
{
    // Parsed once, as set() checked it; a hand-edited value that does not parse reads as unset.
    const QVariant stored = m_store.value(prefix + QStringLiteral("gasPrice"));
    if (!stored.isValid())
        return std::nullopt;
    auto price = Fuel::parsePrice(stored.toString());
    return price ? std::optional(*price) : std::nullopt;
}
std::optional<Fuel::Consumption> HostSettings::consumption() const
{
    const QVariant stored = m_store.value(prefix + QStringLiteral("mpg"));
    if (!stored.isValid())
        return std::nullopt;
    auto consumption = Fuel::parseConsumption(stored.toString());
    return consumption ? std::optional(*consumption) : std::nullopt;
}
std::optional<double> HostSettings::gasPricePerGallon() const
{
    auto price = gasPrice();
    return price ? std::optional<double>(price->perGallon()) : std::nullopt;
}
std::optional<double> HostSettings::mpg() const
{
    auto c = consumption();
    return c ? std::optional<double>(c->mpg()) : std::nullopt;
}
OwnerRates HostSettings::rates() const
{
    return { currency(), homeRatePerKwh(), gasPrice(), consumption() };
}
std::optional<QString> HostSettings::palette() const
{
    return text(QStringLiteral("palette"));
}
