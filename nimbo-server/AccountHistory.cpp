// The account's history: thirty days synthesized at start, then what the simulated cars
// do, and the endpoints that serve it.
#include "SimulatedAccount.h"

#include "AccountSupport.h"
#include "Records/ReleaseNote.h"
#include "Roads.h"

#include <QDateTime>

#include <algorithm>
#include <random>

using namespace SimAccount;

namespace {
std::vector<ReleaseNote> notesFor(const QString& version)
{
    if (version.startsWith(u"2025.8"))
        return { { QStringLiteral("Trip Planner"), QStringLiteral("Navigation"),
                     QStringLiteral("Charging stops now adapt to traffic and the weather along your route."), version },
            { QStringLiteral("Cabin Overheat Protection"), std::nullopt,
                QStringLiteral("Set the temperature at which the cabin starts cooling."), version } };
    return { { QStringLiteral("Charge Stats"), QStringLiteral("Energy app"),
                 QStringLiteral("See the energy added and the cost of every charging session."), version },
        { QStringLiteral("Scheduled Departure"), std::nullopt,
            QStringLiteral("Tell the car when you leave; it charges off-peak and warms the cabin in time."),
            version } };
}
} // namespace

void SimulatedAccount::addEvent(
    CarRecords& records, Date at, const QString& kind, const QString& title, const QString& detail)
{
    records.events.push_back({ QStringLiteral("evt-%1").arg(m_nextId++), ms(at), kind, title, detail });
}

void SimulatedAccount::addCharge(CarRecords& records, const ChargeLog& log)
{
    Charge charge;
    charge.id = QStringLiteral("chg-%1").arg(m_nextId++);
    charge.start_at = ms(log.start);
    charge.end_at = ms(log.end);
    charge.start_soc = std::round(log.startSoc);
    charge.end_soc = std::round(log.endSoc);
    charge.battery_kwh = round2(log.kwh);
    charge.grid_kwh = round2(log.kwh * (log.fast ? 1.02 : 1.1));
    charge.fast = Json::Integer { log.fast ? 1 : 0 };
    charge.at_home = Json::Integer { log.atHome ? 1 : 0 };
    charge.interrupted = Json::Integer { log.interrupted ? 1 : 0 };
    if (log.fast) {
        const double total = round2(log.kwh * fastRateUsd);
        charge.usd = total;
        SuperchargerSession receipt;
        receipt.sessionId = Json::Integer { static_cast<std::int64_t>(40000000 + (m_seed % 1000) * 1000) + m_nextId++ };
        receipt.siteLocationName = log.site;
        receipt.chargeStartDateTime = iso(charge.start_at);
        receipt.chargeStopDateTime = iso(charge.end_at);
        SuperchargerSession::Fee energy;
        energy.feeType = QStringLiteral("CHARGING");
        energy.currencyCode = QStringLiteral("USD");
        energy.usageBase = round2(log.kwh * 0.7);
        energy.usageTier1 = round2(log.kwh - round2(log.kwh * 0.7));
        energy.usageTier2 = 0.0;
        energy.totalDue = total;
        energy.uom = QStringLiteral("kwh");
        SuperchargerSession::Fee parking;
        parking.feeType = QStringLiteral("PARKING");
        parking.currencyCode = QStringLiteral("USD");
        parking.usageBase = 0.0;
        parking.totalDue = 0.0;
        parking.uom = QStringLiteral("min");
        receipt.fees = { energy, parking };
        records.receipts.push_back(std::move(receipt));
    } else {
        charge.usd = round2(log.kwh * 1.1 * homeRateUsd);
    }
    addEvent(records, log.end, QStringLiteral("charge"),
        log.fast ? QStringLiteral("Fast charged at %1").arg(log.site) : QStringLiteral("Charged at home"),
        QStringLiteral("%1 kWh, %2% to %3%")
            .arg(charge.battery_kwh, 0, 'f', 1)
            .arg(*charge.start_soc)
            .arg(*charge.end_soc));
    records.charges.push_back(std::move(charge));
}

void SimulatedAccount::synthesizeHistory(std::size_t index, std::uint64_t seed)
{
    const SimulatedCar& car = m_cars[index];
    CarRecords& records = m_records[index];
    std::mt19937_64 rng(seed * 31 + index * 7919 + 17);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const double dayOfStart = std::floor(m_now.unixSeconds() / 86400) * 86400;
    double soc = 80;
    for (int day = 30; day >= 1; --day) {
        const Date midnight = Date::fromUnixSeconds(dayOfStart - day * 86400.0);
        const int drives = 1 + static_cast<int>(rng() % 3);
        double hour = uniform(7, 9);
        for (int k = 0; k < drives; ++k) {
            const double minutes = std::round(uniform(10, 50));
            const double miles = round1(minutes / 60 * uniform(22, 45));
            const Date start = midnight + std::round(hour * 3600);
            const Date end = start + minutes * 60;
            const double endSoc
                = std::max(10.0, soc - miles * SimulatedCar::whPerMile / 1000 / SimulatedCar::packKwh * 100);
            // Out by road to a corner half the drive away and back the same streets.
            const Coord away = Roads::corner(car.home(), miles / 2, uniform(0, 6.283));
            std::vector<Coord> path { car.home() };
            for (const Roads::Leg& leg : Roads::route(car.home(), car.home(), away))
                path.push_back(leg.to);
            for (const Roads::Leg& leg : Roads::route(car.home(), away, car.home()))
                path.push_back(leg.to);
            Drive drive;
            drive.id = QStringLiteral("drv-%1").arg(m_nextId++);
            drive.start_at = ms(start);
            drive.end_at = ms(end);
            drive.miles = miles;
            drive.start_soc = std::round(soc);
            drive.end_soc = std::round(endSoc);
            drive.max_speed_mph = std::round(uniform(35, 78));
            drive.path = QString::fromUtf8(Json::encode(path).valueOr("[]"));
            records.drives.push_back(drive);
            addEvent(records, end, QStringLiteral("drive"), QStringLiteral("Drove %1 mi").arg(miles, 0, 'f', 1),
                QStringLiteral("%1 min, top speed %2 mph").arg(minutes).arg(drive.max_speed_mph));
            soc = endSoc;
            hour += minutes / 60 + uniform(1, 4);
        }
        if (day % 9 == 4) {
            const Date start = midnight + 13 * 3600.0;
            const double kwh = round2(uniform(30, 50));
            const double endSoc = std::min(90.0, soc + kwh / SimulatedCar::packKwh * 100);
            addCharge(records,
                { start, start + std::round(kwh / 90 * 3600), soc, endSoc, kwh, true, false, false,
                    QStringLiteral("Gilroy, CA") });
            soc = endSoc;
        }
        if (soc < 65) {
            const Date start = midnight + 23 * 3600.0;
            const double kwh = round2((80 - soc) / 100 * SimulatedCar::packKwh);
            const Date end = start + std::round(kwh / 7.68 * 3600);
            if (end <= m_now)
                addCharge(records, { start, end, soc, 80, kwh, false, true, false, {} });
            soc = 80;
        }
        if (day == 20 || day == 7) {
            const Date from = midnight + 2 * 3600.0;
            records.unobserved.push_back(
                { QStringLiteral("uno-%1").arg(m_nextId++), ms(from), ms(from + 3 * 3600.0), round1(uniform(4, 25)) });
        }
    }
}

void SimulatedAccount::recordHistory(std::size_t index)
{
    SimulatedCar& car = m_cars[index];
    CarRecords& records = m_records[index];
    for (DriveLog& log : car.takeDrives()) {
        Drive drive;
        drive.id = QStringLiteral("drv-%1").arg(m_nextId++);
        drive.start_at = ms(log.start);
        drive.end_at = ms(log.end);
        drive.miles = round2(log.miles);
        drive.start_soc = round1(log.startSoc);
        drive.end_soc = round1(log.endSoc);
        drive.max_speed_mph = std::round(log.maxSpeedMph);
        drive.path = QString::fromUtf8(Json::encode(log.path).valueOr("[]"));
        addEvent(records, log.end, QStringLiteral("drive"), QStringLiteral("Drove %1 mi").arg(drive.miles, 0, 'f', 1),
            QStringLiteral("%1 min, top speed %2 mph")
                .arg(std::round((log.end - log.start) / 60))
                .arg(drive.max_speed_mph));
        records.drives.push_back(std::move(drive));
    }
    for (const ChargeLog& log : car.takeCharges())
        addCharge(records, log);
    for (const CarNote& note : car.takeNotes())
        if (note.kind == u"woke" || note.kind == u"asleep")
            addEvent(records, note.at, note.kind, note.title, note.detail);
}

// Endpoints ---------------------------------------------------------------------------

ApiReply SimulatedAccount::history(const ApiRequest& request, const QString& what)
{
    const auto from = millisParam(request.query, QStringLiteral("from"));
    const auto to = millisParam(request.query, QStringLiteral("to"));
    if (!from || !to)
        return badRequest(QStringLiteral("\"from\" and \"to\" must be whole milliseconds since 1970."));
    auto within = [&](double at) { return at >= *from && at <= *to; };
    auto pick = [&](const auto& items, auto at) {
        std::remove_cvref_t<decltype(items)> out;
        for (const auto& item : items)
            if (within(at(item)))
                out.push_back(item);
        return ApiReply::json(out);
    };
    static const CarRecords none;
    const CarRecords& r = m_selected ? m_records[*m_selected] : none;
    if (what == u"drives")
        return pick(r.drives, [](const Drive& d) { return d.start_at; });
    if (what == u"charges")
        return pick(r.charges, [](const Charge& c) { return c.start_at; });
    if (what == u"unobserved")
        return pick(r.unobserved, [](const Unobserved& u) { return u.from_at; });
    return pick(r.events, [](const NimboEvent& e) { return e.at; });
}

ApiReply SimulatedAccount::readings(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    const auto since = millisParam(request.query, QStringLiteral("since"));
    if (!since)
        return badRequest(QStringLiteral("\"since\" must be whole milliseconds since 1970."));
    std::vector<BufferedReading> out;
    for (const BufferedReading& r : m_records[*m_selected].readings)
        if (r.at > *since)
            out.push_back(r);
    return ApiReply::json(out);
}

ApiReply SimulatedAccount::releaseNotes(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    const QString staged = request.query.queryItemValue(QStringLiteral("staged"));
    if (staged != u"true" && staged != u"false")
        return badRequest(QStringLiteral("\"staged\" must be true or false."));
    const SimulatedCar& car = m_cars[*m_selected];
    std::vector<ReleaseNote> notes;
    if (staged == u"false")
        notes = notesFor(car.carVersion().section(u' ', 0, 0));
    else if (car.stagedVersion())
        notes = notesFor(*car.stagedVersion());
    return ApiReply::json(
        JSONTree::object({ { "response", JSONTree::object({ { "release_notes", Json::encodeValue(notes) } }) } }));
}

ApiReply SimulatedAccount::chargingHistory(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    const QDateTime since
        = QDateTime::fromString(request.query.queryItemValue(QStringLiteral("startTime")), Qt::ISODate);
    if (!since.isValid())
        return badRequest(QStringLiteral("\"startTime\" must be an ISO 8601 date-time such as 2025-03-01T08:00:00Z."));
    std::vector<SuperchargerSession> out;
    for (const SuperchargerSession& s : m_records[*m_selected].receipts)
        if (QDateTime::fromString(s.chargeStartDateTime, Qt::ISODate) >= since)
            out.push_back(s);
    return ApiReply::json(out);
}
