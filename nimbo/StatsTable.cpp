#include "StatsTable.h"

#include "Foundation/TerminalText.h"
#include "Foundation/WholeNumber.h"
#include "Stats/Age.h"

#include <array>
#include <cmath>
#include <vector>

namespace {

QString number(double value, int digits, const QLocale& locale)
{
    return locale.toString(value, 'f', digits);
}

QString duration(double seconds)
{
    const long long minutes = WholeNumber::clamped(std::round(seconds / 60), -1'000'000'000, 1'000'000'000);
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString openingsText(const Openings& o)
{
    return o.anyOpen() ? QStringLiteral("open: ") + o.openNames().join(QStringLiteral(", "))
                       : QStringLiteral("all closed");
}

class Table {
public:
    explicit Table(Date ageAt)
        : m_ageAt(ageAt)
    {
    }

    template<class T, class F> void row(const char* name, const Stat<T>& stat, F&& format)
    {
        if (const auto* v = stat.fetched()) {
            m_rows.push_back({ QString::fromLatin1(name), Age::text(v->fetchedAt, m_ageAt), format(v->value) });
            return;
        }
        const Unavailable reason = *stat.unavailable();
        QString text = reason.text();
        // Name the field; the other reasons are sentences that say all.
        if (reason.kind == Unavailable::Case::notReported || reason.kind == Unavailable::Case::invalid)
            text += QStringLiteral(" (") + reason.detail + u')';
        m_rows.push_back({ QString::fromLatin1(name), QStringLiteral("\u2014"), text });
    }

    void print(QTextStream& out) const
    {
        qsizetype nameWidth = 0;
        qsizetype ageWidth = 0;
        for (const auto& r : m_rows) {
            nameWidth = std::max(nameWidth, r[0].size());
            ageWidth = std::max(ageWidth, r[1].size());
        }
        for (const auto& r : m_rows)
            out << r[0].leftJustified(nameWidth + 2) << r[1].leftJustified(ageWidth + 2)
                << TerminalText::escaped(r[2]) << '\n';
    }

private:
    Date m_ageAt;
    std::vector<std::array<QString, 3>> m_rows;
};

} // namespace

void printStatsTable(QTextStream& out, const CarStats& s, Date ageAt, const QLocale& locale)
{
    const Units& u = s.units;
    const auto percent = [&](double v) -> QString { return number(v, 0, locale) + QStringLiteral(" %"); };
    const auto plain = [](const QString& v) -> QString { return v; };
    const auto yesNo = [](bool v) -> QString { return v ? QStringLiteral("yes") : QStringLiteral("no"); };
    const auto openClosed = [](bool v) -> QString { return v ? QStringLiteral("open") : QStringLiteral("closed"); };
    const auto distance = [&](double miles) -> QString { return u.formatDistance(miles, 0, locale); };
    const auto temperature = [&](double c) -> QString { return u.formatTemperature(c); };

    Table t(ageAt);
    t.row("name", s.name, plain);
    t.row("battery", s.battery, percent);
    t.row("usableBattery", s.usableBattery, percent);
    t.row("range", s.range, distance);
    t.row("charging", s.charging, [](ChargingState c) -> QString { return label(c); });
    t.row("chargePowerKw", s.chargePowerKw,
        [&](double kw) -> QString { return number(kw, 1, locale) + QStringLiteral(" kW"); });
    t.row(
        "chargeRateMph", s.chargeRateMph, [&](double mph) -> QString { return distance(mph) + QStringLiteral("/h"); });
    t.row("timeToFull", s.timeToFull, duration);
    t.row("chargeLimit", s.chargeLimit, percent);
    t.row("energyAddedKwh", s.energyAddedKwh,
        [&](double kwh) -> QString { return number(kwh, 1, locale) + QStringLiteral(" kWh"); });
    t.row("fastCharger", s.fastCharger, yesNo);
    t.row("insideC", s.insideC, temperature);
    t.row("outsideC", s.outsideC, temperature);
    t.row("climateOn", s.climateOn, yesNo);
    t.row("locked", s.locked, yesNo);
    t.row("doors", s.doors, openingsText);
    t.row("windows", s.windows, openingsText);
    t.row("frunkOpen", s.frunkOpen, openClosed);
    t.row("trunkOpen", s.trunkOpen, openClosed);
    t.row("tires", s.tires, [&](const Tires& tires) -> QString {
        QStringList parts;
        for (const auto& [name, bar] : tires.all())
            parts << name + u' ' + u.formatPressure(bar, locale);
        return parts.join(QStringLiteral(", "));
    });
    t.row("odometerMi", s.odometerMi, distance);
    t.row("location", s.location, [&](const Coord& c) -> QString {
        return number(c.lat, 5, locale) + QStringLiteral(", ") + number(c.lon, 5, locale);
    });
    t.row("shift", s.shift, [](Shift sh) -> QString { return QLatin1String(rawValue(sh).data()); });
    t.row("software", s.software, plain);
    t.row("update", s.update, [](const SoftwareUpdate& up) -> QString { return up.label(); });
    t.row("sentry", s.sentry, [](bool on) -> QString { return on ? QStringLiteral("on") : QStringLiteral("off"); });

    t.print(out);
}
