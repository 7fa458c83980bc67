/*
 * Builds the JSON form of a decoded CarStats. encode lays out the record, and encodeStat writes
 * for each statistic either its value with time and source or the reason it is missing; the
 * encodeValue overloads supply the value by type. Enums go out as their raw texts. The mood and
 * the audit rows are worked out from the record while encoding.
 */
#include "CarStatsJSON.h"

#include "CarStats.h"
#include "Foundation/JSONTree.h"

#include <cmath>

namespace {

// Unix seconds to the microsecond: the shift from our 2001-based dates would otherwise
// print tails like .12299990654.
double unixSeconds(Date date)
{
    // Scaled by 1e6, 1700000000.12299990654 rounds to 1700000000123000 and divides back to
    // 1700000000.123.
    const double rounded = std::round(date.unixSeconds() * 1e6) / 1e6;
    // Scaling can overflow a huge but finite date to infinity; the unrounded value is used then.
    return std::isfinite(rounded) ? rounded : date.unixSeconds();
}

JSONTree raw(std::string_view text)
{
    return JSONTree(text);
}

JSONTree encodeValue(double v)
{
    return JSONTree(v);
}
JSONTree encodeValue(bool v)
{
    return JSONTree(v);
}
JSONTree encodeValue(const QString& v)
{
    return JSONTree(v);
}
JSONTree encodeValue(ChargingState v)
{
    return raw(rawValue(v));
}
JSONTree encodeValue(Shift v)
{
    return raw(rawValue(v));
}
JSONTree encodeValue(const Tires& v)
{
    return Json::encodeValue(v);
}
JSONTree encodeValue(const Coord& v)
{
    return Json::encodeValue(v);
}

// The keys are spelled out here because Openings declares no JSON field list of its own.
JSONTree encodeValue(const Openings& v)
{
    return JSONTree::object({ { "driverFront", v.driverFront }, { "driverRear", v.driverRear },
        { "passengerFront", v.passengerFront }, { "passengerRear", v.passengerRear } });
}

JSONTree encodeValue(const SoftwareUpdate& v)
{
    JSONTree::Object out { { "status", JSONTree(v.status) }, { "version", JSONTree(v.version) } };
    // An absent number leaves its key out instead of writing null, so readers have to test for the
    // key. Status and version are written even when empty.
    if (v.downloadPercent)
        out.emplace_back("downloadPercent", *v.downloadPercent);
    if (v.installPercent)
        out.emplace_back("installPercent", *v.installPercent);
    if (v.expectedDuration)
        out.emplace_back("expectedDuration", *v.expectedDuration);
    // Both are derived from the fields above, so a script gets the same verdict and wording as the
    // rest of the program without repeating the rule.
    out.emplace_back("pending", v.pending());
    out.emplace_back("label", JSONTree(v.label()));
    return JSONTree(std::move(out));
}

// The type of the value picks the encodeValue overload, so a statistic of a new type needs one
// above.
template<class T> JSONTree encodeStat(const Stat<T>& stat)
{
    if (const auto* v = stat.fetched())
        return JSONTree::object({ { "value", encodeValue(v->value) }, { "fetchedAt", unixSeconds(v->fetchedAt) },
            { "source", raw(rawValue(v->source)) } });
    // Relies on a statistic without a fetched value holding a reason, since unavailable() is
    // dereferenced untested.
    return JSONTree::object({ { "unavailable", CarStatsJSON::unavailable(*stat.unavailable()) } });
}

} // namespace

// Shared by encodeStat and the audit rows, so a reason has the same shape in both places.
JSONTree CarStatsJSON::unavailable(const Unavailable& reason)
{
    return JSONTree::object({ { "case", raw(rawValue(reason.kind)) }, { "detail", JSONTree(reason.detail) },
        { "text", JSONTree(reason.text()) } });
}

JSONTree CarStatsJSON::encode(const CarStats& s, CarState state)
{
    JSONTree::Array audited;
    // A statistic that holds a value still gets its row, with a default JSONTree as the reason, so
    // the list keeps one row per statistic.
    for (const CarStats::Audit& a : s.audited())
        audited.push_back(JSONTree::object(
            { { "path", JSONTree(a.path) }, { "reason", a.reason ? unavailable(*a.reason) : JSONTree() } }));
    return JSONTree(JSONTree::Object {
        { "name", encodeStat(s.name) },
        { "battery", encodeStat(s.battery) },
        { "usableBattery", encodeStat(s.usableBattery) },
        { "range", encodeStat(s.range) },
        { "charging", encodeStat(s.charging) },
        { "chargePowerKw", encodeStat(s.chargePowerKw) },
        { "chargeRateMph", encodeStat(s.chargeRateMph) },
        { "timeToFull", encodeStat(s.timeToFull) },
        { "chargeLimit", encodeStat(s.chargeLimit) },
        { "energyAddedKwh", encodeStat(s.energyAddedKwh) },
        { "fastCharger", encodeStat(s.fastCharger) },
        { "insideC", encodeStat(s.insideC) },
        { "outsideC", encodeStat(s.outsideC) },
        { "climateOn", encodeStat(s.climateOn) },
        { "locked", encodeStat(s.locked) },
        { "doors", encodeStat(s.doors) },
        { "windows", encodeStat(s.windows) },
        { "frunkOpen", encodeStat(s.frunkOpen) },
        { "trunkOpen", encodeStat(s.trunkOpen) },
        { "tires", encodeStat(s.tires) },
        { "odometerMi", encodeStat(s.odometerMi) },
        { "location", encodeStat(s.location) },
        { "shift", encodeStat(s.shift) },
        { "software", encodeStat(s.software) },
        { "update", encodeStat(s.update) },
        { "sentry", encodeStat(s.sentry) },
        { "units", Json::encodeValue(s.units) },
        { "readAt", unixSeconds(s.readAt) },
        { "mood", raw(rawValue(s.mood(state))) },
        { "audited", JSONTree(std::move(audited)) },
    });
}
