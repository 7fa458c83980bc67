// nimbo decode: one vehicle-data document in, every statistic out, with its age or
// the reason it is missing.
#include "Foundation/InputFile.h"
#include "Foundation/JSONTree.h"
#include "Stats/Age.h"
#include "Stats/CarStatsJSON.h"
#include "Stats/FleetDecoder.h"
#include "StatsTable.h"
#include "Verbs.h"

#include <QDateTime>
#include <QTextStream>

#include <cmath>

namespace {

void printTable(const CarStats& s, CarState state, const QLocale& locale)
{
    QTextStream out(stdout);
    // Far beyond any calendar a QDateTime holds, the plain number will do.
    const double millis = s.readAt.unixMillis();
    const QString readAt = std::fabs(millis) < 8e15
        ? QDateTime::fromMSecsSinceEpoch(std::llround(millis), Qt::UTC).toString(Qt::ISODateWithMs)
        : QString::number(s.readAt.unixSeconds()) + QStringLiteral(" s");
    const Units& u = s.units;
    out << "Read " << readAt << " (ages at that time); mood " << label(s.mood(state)) << " when "
        << QLatin1String(rawValue(state).data()) << ".\n"
        << "Units: " << QLatin1String(rawValue(u.distance).data()) << ", "
        << QLatin1String(rawValue(u.temperature).data()) << ", " << u.pressureLabel() << ", "
        << (u.idealRange ? "ideal" : "rated") << " range.\n\n";
    printStatsTable(out, s, s.readAt, locale);
}

} // namespace

int runDecode(const QStringList& args)
{
    VerbContext verb(QStringLiteral("decode"), QStringLiteral("[options] [FILE|-]"),
        QStringLiteral("Decodes one vehicle-data document (any JSON value) and shows every statistic with its age at "
                       "the read time, or the reason it is missing."));
    verb.offerJson(QStringLiteral("Print one JSON object instead of a table."));
    verb.option(QStringLiteral("read-at"),
        QStringLiteral("When the document was read, in seconds since 1970-01-01 UTC (default: now)."),
        QStringLiteral("SECONDS"));
    verb.option(QStringLiteral("state"),
        QStringLiteral("The car's reachability for the mood: online, asleep, offline or unknown (default: online)."),
        QStringLiteral("STATE"), QStringLiteral("online"));
    verb.option(QStringLiteral("locale"),
        QStringLiteral("Locale for default units and number formatting, such as en_US or de_DE (default: "
                       "LC_MEASUREMENT for units and LC_NUMERIC for numbers)."),
        QStringLiteral("NAME"));
    verb.positional(QStringLiteral("FILE"), QStringLiteral("The document; - or nothing reads standard input."),
        QStringLiteral("[FILE|-]"));
    if (auto exit = verb.parse(args, VerbContext::anyCount))
        return *exit;
    const QStringList positional = verb.positionals();
    if (positional.size() > 1)
        return verb.usageError(QStringLiteral("Give at most one document, not %1.").arg(positional.size()));
    Date readAt = systemNow();
    if (verb.isSet(QStringLiteral("read-at"))) {
        bool ok = false;
        const double seconds = verb.value(QStringLiteral("read-at")).toDouble(&ok);
        if (!ok || !std::isfinite(seconds))
            return verb.usageError(QStringLiteral("--read-at takes a number of seconds, not \"%1\".")
                                       .arg(verb.value(QStringLiteral("read-at"))));
        readAt = Date::fromUnixSeconds(seconds);
    }
    const QByteArray stateName = verb.value(QStringLiteral("state")).toUtf8();
    const std::optional<CarState> state = fromRaw<CarState>(std::string_view(stateName.constData(), stateName.size()));
    if (!state)
        return verb.usageError(QStringLiteral("--state is one of online, asleep, offline, unknown, not \"%1\".")
                                   .arg(verb.value(QStringLiteral("state"))));
    // Unless one locale is named, numbers follow LC_NUMERIC and units LC_MEASUREMENT.
    QLocale locale;
    QLocale unitsLocale = OwnerLocale::measurement();
    if (verb.isSet(QStringLiteral("locale"))) {
        const QString name = verb.value(QStringLiteral("locale"));
        locale = QLocale(name);
        // An unknown name silently gives the C locale; say so instead.
        if (locale == QLocale::c() && name != u"C" && name != u"POSIX")
            return verb.usageError(QStringLiteral("Unknown locale \"%1\".").arg(name));
        unitsLocale = locale;
    }
    const QString source = positional.isEmpty() ? QStringLiteral("-") : positional.first();
    const QString sourceName = source == u"-" ? QStringLiteral("standard input") : source;
    const auto input = InputFile::read(source);
    if (!input)
        return verb.fail(QStringLiteral("cannot read %1: %2").arg(sourceName, input.error().message));
    const auto document = JSONTree::decode(*input);
    if (!document)
        return verb.fail(sourceName + QStringLiteral(": ") + document.error().message);

    // The car maker's answer wraps the document; decoded as it is, every statistic would
    // read "Not reported" without a word why.
    if (const JSONTree* inner = document->find("response");
        inner && inner->object() && !document->find("charge_state") && !document->find("vehicle_state"))
        QTextStream(stderr) << "nimbo decode: " << sourceName
                            << " looks wrapped: its vehicle data sits under \"response\". Decode that part, "
                               "for example with `jq .response "
                            << (source.isEmpty() ? QStringLiteral("FILE") : source) << " | nimbo decode`.\n";

    const CarStats stats = FleetDecoder::decode(*document, readAt, StatSource::vehicleData, unitsLocale);
    if (verb.json()) {
        const auto bytes = CarStatsJSON::encode(stats, *state).encodeIndented();
        if (!bytes)
            return verb.fail(bytes.error().message);
        QTextStream(stdout) << *bytes << '\n';
        return 0;
    }
    printTable(stats, *state, locale);
    return 0;
}
