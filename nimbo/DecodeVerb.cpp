// nimbo decode: one vehicle-data document in, every statistic out, with its age or
// the reason it is missing.
#include "Foundation/InputFile.h"
#include "Foundation/TerminalText.h"
#include "Stats/Age.h"
#include "Stats/CarStatsJSON.h"
#include "Stats/FleetDecoder.h"
#include "Foundation/JSONTree.h"
#include "StatsTable.h"
#include "Verbs.h"

#include <QCommandLineParser>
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
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Decodes one vehicle-data document (any JSON value) and shows every statistic with its age at the read "
        "time, or the reason it is missing."));
    const QCommandLineOption help = helpOption();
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
        QTextStream(stdout) << verbHelp(u"decode", QStringLiteral("[options] [FILE|-]"), parser);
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

    const QString source = positional.isEmpty() ? QStringLiteral("-") : positional.first();
    const QString sourceName = source == u"-" ? QStringLiteral("standard input") : source;
    const auto input = InputFile::read(source);
    if (!input) {
        QTextStream(stderr) << "nimbo decode: cannot read " << sourceName << ": " << input.error().message << '\n';
        return 1;
    }
    const auto document = JSONTree::decode(*input);
    if (!document) {
        QTextStream(stderr) << "nimbo decode: " << TerminalText::escaped(sourceName) << ": "
                            << TerminalText::escaped(document.error().message) << '\n';
        return 1;
    }

    // The car maker's answer wraps the document; decoded as it is, every statistic would
    // read "Not reported" without a word why.
    if (const JSONTree* inner = document->find("response");
        inner && inner->object() && !document->find("charge_state") && !document->find("vehicle_state"))
        QTextStream(stderr) << "nimbo decode: " << sourceName
                            << " looks wrapped: its vehicle data sits under \"response\". Decode that part, "
                               "for example with `jq .response "
                            << (source.isEmpty() ? QStringLiteral("FILE") : source) << " | nimbo decode`.\n";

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
