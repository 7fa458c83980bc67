// nimbo trends: daily tyre pressures and full-charge range, the tyre alert, and the
// software versions the car has run.
#include "ReadingsVerb.h"

#include "Foundation/TerminalText.h"
#include "Foundation/WholeNumber.h"
#include "History/SoftwareHistory.h"
#include "History/Trends.h"
#include "Stats/Units.h"

#include <QDateTime>
#include <QTextStream>
#include <QTimeZone>

#include <cmath>

namespace {

JSONTree tiresJson(const Tires& t)
{
    return JSONTree::object({ { "fl", t.fl }, { "fr", t.fr }, { "rl", t.rl }, { "rr", t.rr } });
}

QString dayText(Date d, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(d.unixMillis()), zone)
        .toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

int runTrends(const QStringList& args)
{
    ReadingsVerb verb(
        "trends", QStringLiteral("Shows daily tyre pressures and full-charge range, and the software history."));
    verb.option(QStringLiteral("days"), QStringLiteral("How many calendar days, today included."), QStringLiteral("N"));
    verb.option(QStringLiteral("now"), QStringLiteral("The time to count back from (default: now)."),
        QStringLiteral("SECONDS"));
    verb.option(QStringLiteral("tz"),
        QStringLiteral("Time zone that cuts the days, e.g. Europe/Berlin (default: yours)."), QStringLiteral("ZONE"));
    if (auto exit = verb.parse(args))
        return *exit;
    const auto days = verb.number(QStringLiteral("days"), true);
    const auto nowSeconds = verb.number(QStringLiteral("now"), false);
    if (verb.failed())
        return verb.exitCode();
    if (*days != std::trunc(*days) || *days < 1 || *days > 100000)
        return verb.usageError(QStringLiteral("--days needs a whole number from 1 to 100000."));
    QTimeZone zone = QTimeZone::systemTimeZone();
    if (verb.isSet(QStringLiteral("tz"))) {
        zone = QTimeZone(verb.value(QStringLiteral("tz")).toUtf8());
        if (!zone.isValid())
            return verb.usageError(QStringLiteral("\"%1\" is not a time zone.").arg(verb.value(QStringLiteral("tz"))));
    }
    if (!verb.readInputs(false))
        return verb.exitCode();

    const Date now = nowSeconds ? Date::fromUnixSeconds(*nowSeconds) : systemNow();
    const LogRows& rows = verb.rows();
    const auto tires = Trends::tires(rows, int(*days), now, zone);
    const auto range = Trends::rangeAt100(rows, int(*days), now, zone);
    const auto alert = tires.empty() ? std::nullopt : Trends::tireAlert(tires.back().tires);
    const auto software = SoftwareHistory::installed(rows);

    if (verb.json()) {
        JSONTree::Array tireList, rangeList, softwareList;
        for (const auto& p : tires)
            tireList.push_back(JSONTree::object({ { "day", unixTime(p.day) }, { "tires", tiresJson(p.tires) } }));
        for (const auto& p : range)
            rangeList.push_back(
                JSONTree::object({ { "day", unixTime(p.day) }, { "estimateAt100Mi", p.estimateAt100Mi } }));
        for (const auto& s : software)
            softwareList.push_back(
                JSONTree::object({ { "version", s.version }, { "firstSeen", unixTime(s.firstSeen) } }));
        const JSONTree alertJson = alert
            ? JSONTree::object({ { "wheel", alert->wheel }, { "psiBelowOthers", alert->psiBelowOthers } })
            : JSONTree();
        return verb.printJson(JSONTree::object(
            { { "tires", JSONTree(std::move(tireList)) }, { "rangeAt100", JSONTree(std::move(rangeList)) },
                { "tireAlert", alertJson }, { "software", JSONTree(std::move(softwareList)) } }));
    }

    QTextStream out(stdout);
    out << "Tyres (bar: front left, front right, rear left, rear right)\n";
    if (tires.empty())
        out << "  no readings in these days\n";
    for (const auto& p : tires)
        out << "  " << dayText(p.day, zone) << "  " << QString::number(p.tires.fl, 'f', 2) << ' '
            << QString::number(p.tires.fr, 'f', 2) << ' ' << QString::number(p.tires.rl, 'f', 2) << ' '
            << QString::number(p.tires.rr, 'f', 2) << '\n';
    if (alert)
        out << "  " << alert->wheel << " is " << QString::number(alert->psiBelowOthers, 'f', 1)
            << " psi below the others.\n";
    out << "Range at 100 %\n";
    if (range.empty())
        out << "  no readings at 20 % or more in these days\n";
    for (const auto& p : range)
        out << "  " << dayText(p.day, zone) << "  "
            << Units::defaults().formatDistance(p.estimateAt100Mi, 0, QLocale::c()) << '\n';
    out << "Software\n";
    if (software.empty())
        out << "  no versions recorded\n";
    for (const auto& s : software)
        out << "  " << TerminalText::escaped(s.version) << "  first seen " << dayText(s.firstSeen, zone) << '\n';
    return 0;
}
