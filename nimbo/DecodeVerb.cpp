// nimbo decode: one vehicle-data document in, every statistic out, with its age or
// the reason it is missing.
#include "Stats/Age.h"
#include "Stats/CarStatsJSON.h"
#include "Stats/FleetDecoder.h"
#include "Stats/JSONTree.h"
#include "Verbs.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cmath>

namespace {

QString number(double value, int digits, const QLocale& locale)
{
    return locale.toString(value, 'f', digits);
}

QString duration(double seconds)
{
    const long long minutes = std::llround(seconds / 60);
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString openingsText(const Openings& o)
{
    return o.anyOpen() ? QStringLiteral("open: ") + o.openNames().join(QStringLiteral(", "))
                       : QStringLiteral("all closed");
}

// One row per statistic: its age at the read time and the value as the owner would
// read it, or the reason it is missing with the car-maker field it concerns.
class Table {
public:
    explicit Table(Date readAt)
        : m_readAt(readAt)
    {
    }

    template<class T, class F> void row(const char* name, const Stat<T>& stat, F&& format)
    {
        if (const auto* v = stat.fetched()) {
            m_rows.push_back({ QString::fromLatin1(name), Age::text(v->fetchedAt, m_readAt), format(v->value) });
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
            out << r[0].leftJustified(nameWidth + 2) << r[1].leftJustified(ageWidth + 2) << r[2] << '\n';
    }

private:
    Date m_readAt;
    std::vector<std::array<QString, 3>> m_rows;
};

void printTable(const CarStats& s, CarState state, const QLocale& locale)
{
    const Units& u = s.units;
    const auto percent = [&](double v) -> QString { return number(v, 0, locale) + QStringLiteral(" %"); };
    const auto plain = [](const QString& v) -> QString { return v; };
    const auto yesNo = [](bool v) -> QString { return v ? QStringLiteral("yes") : QStringLiteral("no"); };
    const auto openClosed = [](bool v) -> QString { return v ? QStringLiteral("open") : QStringLiteral("closed"); };
    const auto distance = [&](double miles) -> QString { return u.formatDistance(miles, 0, locale); };
    const auto temperature = [&](double c) -> QString { return u.formatTemperature(c); };

    Table t(s.readAt);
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

    QTextStream out(stdout);
    // Far beyond any calendar a QDateTime holds, the plain number will do.
    const double millis = s.readAt.unixMillis();
    const QString readAt = std::fabs(millis) < 8e15
        ? QDateTime::fromMSecsSinceEpoch(std::llround(millis), Qt::UTC).toString(Qt::ISODateWithMs)
        : QString::number(s.readAt.unixSeconds()) + QStringLiteral(" s");
    out << "Read " << readAt << " (ages at that time); mood " << label(s.mood(state)) << " when "
        << QLatin1String(rawValue(state).data()) << ".\n"
        << "Units: " << QLatin1String(rawValue(u.distance).data()) << ", "
        << QLatin1String(rawValue(u.temperature).data()) << ", " << u.pressureLabel() << ", "
        << (u.idealRange ? "ideal" : "rated") << " range.\n\n";
    t.print(out);
}

} // namespace

int runDecode(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Decodes one vehicle-data document (any JSON value) and shows every statistic with its age at the read "
        "time, or the reason it is missing."));
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON object instead of a table."));
    const QCommandLineOption readAtOption(QStringLiteral("read-at"),
        QStringLiteral("When the document was read, in seconds since 1970-01-01 "
                       "UTC (default: now)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption stateOption(QStringLiteral("state"),
        QStringLiteral("The car's reachability for the mood: online, asleep, "
                       "offline or unknown (default: online)."),
        QStringLiteral("STATE"), QStringLiteral("online"));
    const QCommandLineOption localeOption(QStringLiteral("locale"),
        QStringLiteral("Locale for default units and number formatting, such as "
                       "en_US or de_DE (default: the process locale)."),
        QStringLiteral("NAME"));
    parser.addOptions({ help, json, readAtOption, stateOption, localeOption });
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("The document; - or nothing reads standard input."), QStringLiteral("[FILE|-]"));
    if (!parser.parse(QStringList { QStringLiteral("nimbo decode") } + args))
        return usageError(u"decode", parser.errorText());
    if (parser.isSet(help)) {
        // The parser names the binary's path; show the verb as it is typed.
        const QString text = parser.helpText();
        QTextStream(stdout) << "Usage: nimbo decode [options] [FILE|-]" << text.mid(text.indexOf(u'\n'));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usageError(u"decode", QStringLiteral("Give at most one document, not %1.").arg(positional.size()));

    Date readAt = systemNow();
    if (parser.isSet(readAtOption)) {
        bool ok = false;
        const double seconds = parser.value(readAtOption).toDouble(&ok);
        if (!ok || !std::isfinite(seconds))
            return usageError(u"decode",
                QStringLiteral("--read-at takes a number of seconds, not \"%1\".").arg(parser.value(readAtOption)));
        readAt = Date::fromUnixSeconds(seconds);
    }
    const QByteArray stateName = parser.value(stateOption).toUtf8();
    const std::optional<CarState> state = fromRaw<CarState>(std::string_view(stateName.constData(), stateName.size()));
    if (!state)
        return usageError(u"decode",
            QStringLiteral("--state is one of online, asleep, offline, unknown, not \"%1\".")
                .arg(parser.value(stateOption)));
    QLocale locale;
    if (parser.isSet(localeOption)) {
        const QString name = parser.value(localeOption);
        locale = QLocale(name);
        // An unknown name silently gives the C locale; say so instead.
        if (locale == QLocale::c() && name != u"C" && name != u"POSIX")
            return usageError(u"decode", QStringLiteral("Unknown locale \"%1\".").arg(name));
    }

    const QString source = positional.isEmpty() || positional.first() == u"-" ? QString() : positional.first();
    const QString sourceName = source.isEmpty() ? QStringLiteral("standard input") : source;
    QFile in(source);
    const bool opened = source.isEmpty() ? in.open(stdin, QIODevice::ReadOnly) : in.open(QIODevice::ReadOnly);
    if (!opened) {
        QTextStream(stderr) << "nimbo decode: cannot read " << sourceName << ": " << in.errorString() << '\n';
        return 1;
    }
    const auto document = JSONTree::decode(in.readAll());
    if (!document) {
        QTextStream(stderr) << "nimbo decode: " << sourceName << ": " << document.error().message << '\n';
        return 1;
    }

    const CarStats stats = FleetDecoder::decode(*document, readAt, StatSource::vehicleData, locale);
    if (parser.isSet(json)) {
        const auto bytes = CarStatsJSON::encode(stats, *state).encodeIndented();
        if (!bytes) {
            QTextStream(stderr) << "nimbo decode: " << bytes.error().message << '\n';
            return 1;
        }
        QTextStream(stdout) << *bytes << '\n';
        return 0;
    }
    printTable(stats, *state, locale);
    return 0;
}
