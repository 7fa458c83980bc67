#include "SimulatedAccount.h"

#include "CarConnection/ConnectionStatus.h"
#include "CarConnection/ReleaseNote.h"
#include "CarConnection/VehicleChoice.h"
#include "CarStore/Policy.h"
#include "Server/AccountRecords.h"
#include "Server/AskResult.h"
#include "Server/ServiceBodies.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {
constexpr double pollSeconds = 30;
constexpr double bufferSeconds = 300;
constexpr double sendingSeconds = 2;
constexpr double giveUpSeconds = 60;
constexpr double unlockedAlertSeconds = 600;
constexpr std::size_t bufferCapacity = 2000;
constexpr double homeRateUsd = 0.15;
constexpr double fastRateUsd = 0.48;
constexpr double monthlyCreditUsd = 10;
constexpr double readUsd = 0.002;
constexpr double wakeUsd = 0.02;
constexpr double commandUsd = 0.001;
constexpr double telemetryMonthUsd = 3.5;
constexpr double spendAlertLevel = 0.8;

double ms(Date d)
{
    return std::round(d.unixMillis());
}
double round1(double v)
{
    return std::round(v * 10) / 10;
}
double round2(double v)
{
    return std::round(v * 100) / 100;
}

QString iso(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::UTC).toString(Qt::ISODate);
}

QString clockText(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::UTC).toString(QStringLiteral("HH:mm"));
}

// A whole number of milliseconds from a query parameter.
std::optional<double> millisParam(const QUrlQuery& query, const QString& name)
{
    if (!query.hasQueryItem(name))
        return std::nullopt;
    bool ok = false;
    const qlonglong v = query.queryItemValue(name).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<double>(v);
}

template<class T> Result<T> body(const ApiRequest& request)
{
    return Json::decode<T>(request.body);
}

ApiReply badRequest(const QString& message)
{
    return ApiReply::error(400, "bad_request", message);
}

ApiReply okReply()
{
    return ApiReply::json(OK { true });
}

QString refusalText(const QString& reason)
{
    if (reason == u"blocked")
        return QStringLiteral("Nimbo never sends this command.");
    if (reason == u"manual_only")
        return QStringLiteral("Only the owner can ask for this command.");
    return QStringLiteral("Nimbo doesn't know this command.");
}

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

struct AdminAccount {
    std::optional<bool> signedIn;
    std::optional<bool> loginRequired;
    std::optional<bool> paired;
    std::optional<bool> vehicleSelected;
};
struct AdminCar {
    std::optional<QString> vin;
    std::optional<CarState> state;
    std::optional<bool> locked;
};
struct AdminPropose {
    QString command;
    std::optional<QString> reason;
    std::optional<JSONTree> params;
};
} // namespace

template<> struct Json::Fields<AdminAccount> {
    static constexpr auto list
        = std::tuple { field("signedIn", &AdminAccount::signedIn), field("loginRequired", &AdminAccount::loginRequired),
              field("paired", &AdminAccount::paired), field("vehicleSelected", &AdminAccount::vehicleSelected) };
};
template<> struct Json::Fields<AdminCar> {
    static constexpr auto list = std::tuple { field("vin", &AdminCar::vin), field("state", &AdminCar::state),
        field("locked", &AdminCar::locked) };
};
template<> struct Json::Fields<AdminPropose> {
    static constexpr auto list = std::tuple { field("command", &AdminPropose::command),
        field("reason", &AdminPropose::reason), field("params", &AdminPropose::params) };
};

SimulatedAccount::SimulatedAccount(std::uint64_t seed, int vehicles, AccountStage stage, Date start)
    : m_seed(seed)
    , m_now { std::floor(start.secondsSinceReference) }
{
    for (int i = 0; i < vehicles; ++i) {
        m_cars.emplace_back(seed, i, m_now);
        m_records.emplace_back();
        CarRecords& records = m_records.back();
        const SimulatedCar& car = m_cars.back();
        records.live = liveState(car, m_now);
        records.lastPoll = m_now;
        records.lastBuffered = m_now;
        records.lastReach = car.reach();
        records.lastRead = VehicleRead { car.reach(), ms(m_now), ms(m_now), car.vehicleData() };
        synthesizeHistory(static_cast<std::size_t>(i), seed);
    }
    m_signedIn = stage != AccountStage::fresh;
    m_paired = stage == AccountStage::ready;
    if (stage == AccountStage::ready)
        m_selected = 0;

    std::mt19937_64 rng(seed ^ 0x5bd1e995u);
    m_reads = static_cast<double>(200 + rng() % 600);
    m_wakes = static_cast<double>(10 + rng() % 30);
    m_sentCommands = static_cast<double>(5 + rng() % 25);
    checkAlerts();
    m_frames.clear();
}

SimulatedCar* SimulatedAccount::selectedCar()
{
    return m_selected ? &m_cars[*m_selected] : nullptr;
}

// History -----------------------------------------------------------------------------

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
            std::vector<Coord> path;
            const double heading = uniform(0, 6.283);
            for (int p = 0; p <= 4; ++p) {
                const double out = miles / 2 * std::sin(3.1416 * p / 4);
                path.push_back(
                    { car.home().lat + out * std::cos(heading) / 69, car.home().lon + out * std::sin(heading) / 55 });
            }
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

// Time --------------------------------------------------------------------------------

void SimulatedAccount::advanceTo(Date now)
{
    while (m_now + 1 <= now) {
        const double dayBefore = std::floor(m_now.unixSeconds() / 86400);
        m_now = m_now + 1;
        if (std::floor(m_now.unixSeconds() / 86400) != dayBefore)
            m_wakesToday = 0;
        step(m_now);
    }
}

void SimulatedAccount::step(Date t)
{
    for (std::size_t i = 0; i < m_cars.size(); ++i) {
        SimulatedCar& car = m_cars[i];
        CarRecords& records = m_records[i];
        car.advanceTo(t);
        recordHistory(i);
        const bool online = car.reach() == CarState::online;
        if (car.reach() != records.lastReach || (online && t - records.lastPoll >= pollSeconds))
            poll(i, t);
        if (online && t - records.lastBuffered >= bufferSeconds) {
            records.lastBuffered = t;
            const VehicleRead read = readNow(i);
            records.readings.push_back({ ms(t), *read.data });
            if (records.readings.size() > bufferCapacity)
                records.readings.pop_front();
        }
    }
    runCommands(t);
    checkAlerts();
}

void SimulatedAccount::poll(std::size_t index, Date t)
{
    CarRecords& records = m_records[index];
    records.live = liveState(m_cars[index], t);
    records.lastPoll = t;
    records.lastReach = m_cars[index].reach();
    if (m_selected == index)
        pushState();
}

LiveState SimulatedAccount::liveState(const SimulatedCar& car, Date at) const
{
    LiveState s(car.vin(), car.reach() == CarState::online, ms(at));
    s.soc = round1(car.soc());
    s.rangeMi = round1(car.rangeMi());
    s.chargeLimit = car.chargeLimit();
    s.chargeState = car.chargingState();
    s.chargeAmps = car.chargeAmps();
    s.chargePowerKw = car.chargerPowerKw();
    s.locked = car.locked();
    s.windowsOpen = car.windowsOpen();
    s.insideTempC = round1(car.insideC());
    s.outsideTempC = round1(car.outsideC());
    s.preconditioning = car.climateOn() && !car.driving();
    s.sentry = car.sentry() ? QStringLiteral("on") : QStringLiteral("off");
    s.atHome = car.atHome();
    s.gear = car.gear();
    s.speedMph = std::round(car.speedMph());
    s.odometerMi = round1(car.odometerMi());
    s.location = car.location();
    s.name = car.name();
    return s;
}

VehicleRead SimulatedAccount::readNow(std::size_t index)
{
    m_reads += 1;
    VehicleRead read { CarState::online, ms(m_now), ms(m_now), m_cars[index].vehicleData() };
    m_records[index].lastRead = read;
    if (m_selected == index)
        push("vehicle", "read", Json::encodeValue(read));
    return read;
}

// Commands ----------------------------------------------------------------------------

SimulatedAccount::StoredCommand* SimulatedAccount::findCommand(const QString& id)
{
    for (StoredCommand& c : m_commands)
        if (c.record.id == id)
            return &c;
    return nullptr;
}

void SimulatedAccount::schedule(StoredCommand& command)
{
    command.record.state = CommandState::scheduled;
    command.record.sendAt = ms(m_now + Policy::undoWindow());
    command.record.undoUntil = command.record.sendAt;
}

void SimulatedAccount::runCommands(Date t)
{
    for (StoredCommand& c : m_commands) {
        CommandRecord& r = c.record;
        if (r.state != CommandState::scheduled && r.state != CommandState::sending)
            continue;
        auto car = std::find_if(m_cars.begin(), m_cars.end(), [&](const SimulatedCar& x) { return x.vin() == c.vin; });
        if (car == m_cars.end())
            continue;
        const auto index = static_cast<std::size_t>(car - m_cars.begin());
        if (r.state == CommandState::scheduled && r.sendAt && ms(t) >= *r.sendAt) {
            r.state = CommandState::sending;
            c.sendingSince = t;
            car->wake();
            pushCommand(r);
            continue;
        }
        if (r.state != CommandState::sending || !c.sendingSince)
            continue;
        const double waited = t - *c.sendingSince;
        if (car->reach() == CarState::online && waited >= sendingSeconds) {
            auto applied = car->apply(r.command, c.params);
            m_sentCommands += 1;
            if (applied) {
                r.state = CommandState::sent;
                r.sentAt = ms(t);
                addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Sent: %1").arg(r.title()),
                    r.reason);
            } else {
                r.state = CommandState::failed;
                addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(r.title()),
                    applied.error().message);
            }
            pushCommand(r);
            poll(index, t);
        } else if (waited >= giveUpSeconds) {
            r.state = CommandState::failed;
            addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(r.title()),
                QStringLiteral("%1 did not answer.").arg(car->name()));
            pushCommand(r);
            pushState();
        }
    }
}

Result<CommandRecord> SimulatedAccount::propose(const QString& command, const QString& reason, const JSONTree& params)
{
    const PolicyDecision decision = Policy::evaluate(command, Origin::automated);
    if (!decision.allowed())
        return fail(
            QStringLiteral("Nimbo cannot propose %1: %2").arg(command, refusalText(decision.refusal()->reason)));
    if (!m_selected)
        return fail(QStringLiteral("No car is selected."));
    StoredCommand c;
    c.record.id = QStringLiteral("cmd-%1").arg(m_nextId++);
    c.record.idempotencyKey = QStringLiteral("server:") + c.record.id;
    c.record.command = command;
    c.record.origin = Origin::automated;
    c.record.reason = reason;
    c.record.state = decision.allowance()->needsConfirm ? CommandState::awaiting_confirm : CommandState::scheduled;
    c.record.createdAt = ms(m_now);
    if (c.record.state == CommandState::scheduled)
        schedule(c);
    c.params = params.object() ? params : JSONTree(JSONTree::Object {});
    c.vin = m_cars[*m_selected].vin();
    m_commands.push_back(c);
    pushCommand(c.record);
    pushState();
    return c.record;
}

ApiReply SimulatedAccount::commands(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    auto sent = body<CommandBody>(request);
    if (!sent)
        return badRequest(sent.error().message);
    if (!sent->params.object())
        return badRequest(QStringLiteral("key \"params\": expected an object"));
    for (const auto& [name, value] : *sent->params.object())
        if (value.object() || value.array())
            return badRequest(QStringLiteral("key \"params.%1\": expected a string, number, boolean or null")
                                  .arg(QString::fromStdString(name)));
    if (sent->idempotencyKey.isEmpty())
        return badRequest(QStringLiteral("key \"idempotencyKey\": must not be empty"));
    // A retried request gets the record the first one made.
    if (auto known = m_byIdempotencyKey.find(sent->idempotencyKey); known != m_byIdempotencyKey.end()) {
        const CommandRecord& r = m_commands[known->second].record;
        return ApiReply::json(r, r.state == CommandState::refused ? 403 : 200);
    }
    StoredCommand c;
    CommandRecord& r = c.record;
    r.id = QStringLiteral("cmd-%1").arg(m_nextId++);
    r.idempotencyKey = sent->idempotencyKey;
    r.command = sent->command;
    r.origin = Origin::manual;
    r.reason = sent->reason;
    r.createdAt = ms(m_now);
    const PolicyDecision decision = Policy::evaluate(sent->command, Origin::manual);
    if (!decision.allowed()) {
        r.state = CommandState::refused;
        r.refusal = refusalText(decision.refusal()->reason);
    } else if (!m_paired) {
        r.state = CommandState::refused;
        r.refusal = QStringLiteral("The car hasn't approved Nimbo's key yet.");
    } else {
        schedule(c);
    }
    c.params = sent->params;
    c.vin = m_cars[*m_selected].vin();
    m_byIdempotencyKey[r.idempotencyKey] = m_commands.size();
    m_commands.push_back(c);
    pushCommand(r);
    if (r.state != CommandState::refused)
        pushState();
    return ApiReply::json(r, r.state == CommandState::refused ? 403 : 200);
}

ApiReply SimulatedAccount::commandAction(const QString& id, const QString& action)
{
    StoredCommand* c = findCommand(id);
    if (!c)
        return ApiReply::error(404, "unknown_command", QStringLiteral("No command has the id \"%1\".").arg(id));
    CommandRecord& r = c->record;
    if (action == u"undo") {
        if (r.state != CommandState::scheduled || !r.undoUntil || ms(m_now) >= *r.undoUntil)
            return ApiReply::error(409, "undo_window_closed", QStringLiteral("This command can no longer be undone."));
        r.state = CommandState::undone;
        pushCommand(r);
        pushState();
        return ApiReply::json(UndoResult { r });
    }
    if (r.state != CommandState::awaiting_confirm)
        return ApiReply::error(
            409, "not_awaiting_confirm", QStringLiteral("This command is not waiting for confirmation."));
    if (action == u"confirm")
        schedule(*c);
    else
        r.state = CommandState::cancelled;
    pushCommand(r);
    pushState();
    return ApiReply::json(r);
}

// Alerts and the snapshot -------------------------------------------------------------

void SimulatedAccount::raise(GuardianAlert alert)
{
    if (m_alerts.count(alert.key))
        return;
    const QString key = alert.key;
    m_alerts.emplace(key, alert);
    push("alert", "alert", Json::encodeValue(alert));
    pushState();
}

void SimulatedAccount::checkAlerts()
{
    if (!m_selected)
        return;
    const SimulatedCar& car = m_cars[*m_selected];
    const QString unlockedKey = QStringLiteral("unlocked:") + car.vin();
    if (car.unlockedFor() >= unlockedAlertSeconds) {
        raise({ QStringLiteral("unlocked"), unlockedKey, QStringLiteral("%1 is unlocked").arg(car.name()),
            QStringLiteral("%1 has been unlocked for %2 minutes.")
                .arg(car.name())
                .arg(std::floor(car.unlockedFor() / 60)),
            AlertAction { QStringLiteral("Lock"), QStringLiteral("door_lock"), std::nullopt }, true });
    } else if (m_alerts.erase(unlockedKey)) {
        pushState();
    }
    const QString lowKey = QStringLiteral("battery_low:") + car.vin();
    if (car.soc() < 20 && !car.charging())
        raise({ QStringLiteral("battery_low"), lowKey, QStringLiteral("%1 is low on charge").arg(car.name()),
            QStringLiteral("%1% left, about %2 mi.").arg(std::round(car.soc())).arg(std::round(car.rangeMi())),
            std::nullopt, false });
    else
        m_alerts.erase(lowKey);
    if (spendUsd() / monthlyCreditUsd >= spendAlertLevel)
        raise({ QStringLiteral("spend"), QStringLiteral("spend:0.8"),
            QStringLiteral("API spend passed 80% of the credit"),
            QStringLiteral("Nimbo has used $%1 of this month's $%2 credit.")
                .arg(spendUsd(), 0, 'f', 2)
                .arg(monthlyCreditUsd),
            AlertAction { QStringLiteral("Review billing"), std::nullopt, QStringLiteral("billing") }, false });
    if (auto staged = car.stagedVersion())
        raise({ QStringLiteral("software"), QStringLiteral("software:") + *staged,
            QStringLiteral("Software %1 is ready").arg(*staged),
            QStringLiteral("%1 can install it the next time it is parked.").arg(car.name()),
            AlertAction { QStringLiteral("Release notes"), std::nullopt, QStringLiteral("release-notes") }, false });
}

Mood SimulatedAccount::mood() const
{
    if (!m_selected)
        return Mood::asleep;
    const SimulatedCar& car = m_cars[*m_selected];
    if (car.driving())
        return Mood::driving;
    for (const auto& [key, alert] : m_alerts)
        if (alert.urgent.value_or(false))
            return Mood::alert;
    if (car.charging())
        return Mood::charging;
    return car.reach() == CarState::online ? Mood::parked : Mood::asleep;
}

PrimaryAction SimulatedAccount::primaryAction() const
{
    for (auto it = m_commands.rbegin(); it != m_commands.rend(); ++it)
        if (it->record.state == CommandState::awaiting_confirm)
            return { QStringLiteral("confirm"), it->record.command, it->record.title() };
    for (const auto& [key, alert] : m_alerts)
        if (alert.urgent.value_or(false) && alert.action && alert.action->command)
            return { QStringLiteral("alert"), alert.action->command, alert.action->label };
    return PrimaryAction::none();
}

double SimulatedAccount::spendUsd() const
{
    return round2(round2(m_reads * readUsd) + round2(m_wakes * wakeUsd) + round2(m_sentCommands * commandUsd));
}

SpendView SimulatedAccount::spend() const
{
    SpendView s;
    const double reads = round2(m_reads * readUsd);
    const double wakes = round2(m_wakes * wakeUsd);
    const double sent = round2(m_sentCommands * commandUsd);
    s.usd = spendUsd();
    s.creditUsedFraction = round2(s.usd / monthlyCreditUsd);
    s.alertLevel = spendAlertLevel;
    s.byKind = { { QStringLiteral("vehicle_data"), { m_reads, reads } },
        { QStringLiteral("wakes"), { m_wakes, wakes } }, { QStringLiteral("commands"), { m_sentCommands, sent } } };
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(m_now)), Qt::UTC);
    const double dayFraction = now.date().day() - 1 + now.time().msecsSinceStartOfDay() / 86400000.0;
    s.projectedUsd = round2(s.usd / std::max(1.0, dayFraction) * now.date().daysInMonth());
    s.wakesToday = Json::Integer { m_wakesToday };
    s.wakesThisMonth = Json::Integer { static_cast<std::int64_t>(m_wakes) };
    s.wakeCaps = WakeCaps { Json::Integer { 15 }, Json::Integer { 300 } };
    return s;
}

Snapshot SimulatedAccount::snapshot() const
{
    Snapshot s;
    s.state = m_selected ? m_records[*m_selected].live : LiveState(QString(), false, ms(m_now));
    s.mood = mood();
    s.action = primaryAction();
    s.spend = spend();
    const QString vin = m_selected ? m_cars[*m_selected].vin() : QString();
    for (const StoredCommand& c : m_commands)
        if (c.vin == vin
            && (c.record.state == CommandState::awaiting_confirm || c.record.state == CommandState::scheduled
                || c.record.state == CommandState::sending))
            s.pending.push_back(c.record);
    return s;
}

// Frames ------------------------------------------------------------------------------

void SimulatedAccount::push(const char* type, const char* key, JSONTree payload)
{
    JSONTree frame = JSONTree::object({ { "type", type }, { key, std::move(payload) } });
    if (auto bytes = frame.encode())
        m_frames.push_back(std::move(bytes).value());
}

void SimulatedAccount::pushState()
{
    push("state", "snapshot", Json::encodeValue(snapshot()));
}

void SimulatedAccount::pushCommand(const CommandRecord& record)
{
    push("command", "record", Json::encodeValue(record));
}

std::vector<QByteArray> SimulatedAccount::finishedCommandFrames() const
{
    std::vector<QByteArray> frames;
    const QString vin = m_selected ? m_cars[*m_selected].vin() : QString();
    const double since = ms(m_now - 86400.0);
    for (const StoredCommand& c : m_commands) {
        const CommandState state = c.record.state;
        const bool pending = state == CommandState::awaiting_confirm || state == CommandState::scheduled
            || state == CommandState::sending;
        if (c.vin != vin || pending || c.record.createdAt < since)
            continue;
        if (auto bytes
            = JSONTree::object({ { "type", "command" }, { "record", Json::encodeValue(c.record) } }).encode())
            frames.push_back(std::move(bytes).value());
    }
    return frames;
}

QByteArray SimulatedAccount::stateFrame() const
{
    return JSONTree::object({ { "type", "state" }, { "snapshot", Json::encodeValue(snapshot()) } })
        .encode()
        .valueOr({});
}

// Endpoints ---------------------------------------------------------------------------

std::optional<ApiReply> SimulatedAccount::needsCar() const
{
    if (!m_signedIn || m_loginRequired)
        return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
    if (!m_selected)
        return ApiReply::error(409, "no_vehicle", QStringLiteral("No car is selected."));
    return std::nullopt;
}

bool SimulatedAccount::completeSignIn(const QString& state)
{
    if (state.isEmpty() || !m_signInStates.remove(state))
        return false;
    m_signedIn = true;
    m_loginRequired = false;
    return true;
}

ApiReply SimulatedAccount::connection() const
{
    const ConnectionStatus status { m_signedIn, m_loginRequired, m_selected.has_value() };
    const Connection link { m_signedIn && !m_loginRequired && m_paired && m_selected.has_value(),
        m_base + QStringLiteral("/pair") };
    // One answer serves two readings of it: the connection status and the pairing state.
    JSONTree::Object merged = *Json::encodeValue(status).object();
    const JSONTree linkTree = Json::encodeValue(link);
    for (const auto& member : *linkTree.object())
        merged.push_back(member);
    return ApiReply::json(JSONTree(std::move(merged)));
}

ApiReply SimulatedAccount::vehicle(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    const QString mode = request.query.queryItemValue(QStringLiteral("mode"));
    if (mode != u"fresh" && mode != u"cached")
        return badRequest(QStringLiteral("\"mode\" must be fresh or cached."));
    const std::size_t index = *m_selected;
    const SimulatedCar& car = m_cars[index];
    if (mode == u"fresh") {
        if (car.reach() == CarState::online)
            return ApiReply::json(readNow(index));
        return ApiReply::json(VehicleRead { car.reach(), ms(m_now), std::nullopt, std::nullopt });
    }
    VehicleRead cached = m_records[index].lastRead.value_or(VehicleRead {});
    cached.state = car.reach();
    cached.checkedAt = ms(m_records[index].lastPoll);
    return ApiReply::json(cached);
}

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

ApiReply SimulatedAccount::proposePlan(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    auto in = body<PlanInputs>(request);
    if (!in)
        return badRequest(in.error().message);
    if (in->soc < 0 || in->soc > 100 || in->packKwh <= 0 || in->packKwh > 300 || in->homeChargeKw <= 0
        || in->homeChargeKw > 50 || in->whPerMile <= 0 || in->whPerMile > 1000 || in->roundTripMiles < 0
        || in->roundTripMiles > 2000 || in->event.travelMinutes < 0 || in->event.travelMinutes > 1440)
        return badRequest(QStringLiteral("The plan inputs are out of range."));
    DeparturePlan p;
    p.leaveAt = in->event.startsAt - in->event.travelMinutes * 60000;
    if (p.leaveAt <= ms(m_now))
        return ApiReply::error(400, "event_in_past", QStringLiteral("It is already time to leave for this event."));
    p.preconditionAt = p.leaveAt - 15 * 60000;
    const double neededKwh = in->roundTripMiles * in->whPerMile / 1000;
    p.targetSoc = std::clamp(std::ceil(neededKwh / in->packKwh * 100 + 20), 50.0, 100.0);
    p.needsCharge = in->soc < p.targetSoc;
    if (p.needsCharge) {
        const double hours = (p.targetSoc - in->soc) / 100 * in->packKwh / in->homeChargeKw;
        p.chargeEndAt = p.leaveAt - 30 * 60000;
        p.chargeStartAt = std::round(*p.chargeEndAt - hours * 3600000);
        p.usdPerKwh = homeRateUsd;
        p.summary = QStringLiteral("Charge to %1% by %2 UTC and warm the cabin from %3 UTC for %4.")
                        .arg(p.targetSoc)
                        .arg(clockText(*p.chargeEndAt), clockText(p.preconditionAt), in->event.title);
    } else {
        p.summary = QStringLiteral("No charging needed; the cabin warms from %1 UTC for %2.")
                        .arg(clockText(p.preconditionAt), in->event.title);
    }
    Plan plan { QStringLiteral("plan-%1").arg(m_nextId++), ms(m_now), p, {}, QStringLiteral("proposed") };
    const QString reason = QStringLiteral("Plan for ") + in->event.title;
    std::vector<std::pair<QString, JSONTree>> steps;
    if (p.needsCharge) {
        steps.push_back({ QStringLiteral("set_charge_limit"), JSONTree::object({ { "percent", p.targetSoc } }) });
        steps.push_back({ QStringLiteral("add_charge_schedule"),
            JSONTree::object({ { "start_time", *p.chargeStartAt }, { "end_time", *p.chargeEndAt } }) });
    }
    steps.push_back({ QStringLiteral("add_precondition_schedule"),
        JSONTree::object({ { "precondition_time", p.preconditionAt } }) });
    for (const auto& [command, params] : steps)
        if (auto proposed = propose(command, reason, params))
            plan.commandIds.push_back(proposed->id);
    m_plans.push_back(plan);
    push("plan", "plan", Json::encodeValue(plan));
    return ApiReply::json(plan);
}

ApiReply SimulatedAccount::approvePlan(const QString& id)
{
    auto plan = std::find_if(m_plans.begin(), m_plans.end(), [&](const Plan& p) { return p.id == id; });
    if (plan == m_plans.end())
        return ApiReply::error(404, "unknown_plan", QStringLiteral("No plan has the id \"%1\".").arg(id));
    if (plan->state == u"proposed") {
        plan->state = QStringLiteral("approved");
        for (const QString& commandId : plan->commandIds) {
            StoredCommand* c = findCommand(commandId);
            if (c && c->record.state == CommandState::awaiting_confirm) {
                schedule(*c);
                pushCommand(c->record);
            }
        }
        push("plan", "plan", Json::encodeValue(*plan));
        pushState();
    }
    return ApiReply::json(*plan);
}

ApiReply SimulatedAccount::ask(const ApiRequest& request)
{
    auto q = body<QuestionBody>(request);
    if (!q)
        return badRequest(q.error().message);
    const QString question = q->question.trimmed().toLower();
    if (question.isEmpty())
        return badRequest(QStringLiteral("Ask a question."));
    AskResult result;
    const SimulatedCar* car = m_selected ? &m_cars[*m_selected] : nullptr;
    if (car && (question.contains(u"charge") || question.contains(u"battery") || question.contains(u"range"))) {
        result.answer = QStringLiteral("%1 is at %2% with about %3 mi of range.")
                            .arg(car->name())
                            .arg(std::round(car->soc()))
                            .arg(std::round(car->rangeMi()));
        result.citations = { QStringLiteral("vehicle_data") };
    } else if (car && question.contains(u"lock")) {
        if (car->locked()) {
            result.answer = QStringLiteral("%1 is locked.").arg(car->name());
        } else {
            result.answer = QStringLiteral("%1 is unlocked. Confirm below to lock it.").arg(car->name());
            if (auto card = propose(
                    QStringLiteral("door_lock"), QStringLiteral("You asked whether the car is locked."), JSONTree()))
                result.cards.push_back(*card);
        }
        result.citations = { QStringLiteral("vehicle_data") };
    } else if (question.contains(u"spend") || question.contains(u"cost")) {
        const SpendView s = spend();
        result.answer = QStringLiteral("Nimbo has spent $%1 on the car's API this month, about $%2 by the month's end.")
                            .arg(s.usd, 0, 'f', 2)
                            .arg(s.projectedUsd, 0, 'f', 2);
        result.citations = { QStringLiteral("billing") };
    } else {
        result.answer = QStringLiteral("I can answer questions about the car's charge, range, locks and API spend.");
        result.refused = true;
    }
    return ApiReply::json(result);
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

ApiReply SimulatedAccount::preflight() const
{
    PreflightResult result;
    result.projectedMonthUsd = round2(spend().projectedUsd + telemetryMonthUsd);
    if (!m_paymentMethodAdded)
        result.blockers.push_back({ QStringLiteral("no_payment_method"),
            QStringLiteral("Add a payment method to the car maker's developer account.") });
    if (result.projectedMonthUsd > m_limitUsd)
        result.blockers.push_back({ QStringLiteral("over_limit"),
            QStringLiteral("Telemetry would bring this month to about $%1, above the $%2 limit.")
                .arg(result.projectedMonthUsd, 0, 'f', 2)
                .arg(m_limitUsd, 0, 'f', 2) });
    result.ok = result.blockers.empty();
    result.headroomUsd = round2(m_limitUsd - result.projectedMonthUsd);
    return ApiReply::json(result);
}

ApiReply SimulatedAccount::handle(const ApiRequest& request)
{
    const QStringList parts = request.path.split(u'/', Qt::SkipEmptyParts);
    const QString& method = request.method;
    const bool get = method == u"GET";
    const bool post = method == u"POST";
    auto is = [&](std::initializer_list<const char16_t*> pattern) {
        if (static_cast<std::size_t>(parts.size()) != pattern.size())
            return false;
        qsizetype i = 0;
        for (const char16_t* p : pattern) {
            if (QStringView(p) != u"*" && parts[i] != QStringView(p))
                return false;
            ++i;
        }
        return true;
    };
    // A 405 names the methods the path takes.
    const auto wrongMethod = [&](const char* allow) {
        ApiReply reply
            = ApiReply::error(405, "method_not_allowed", QStringLiteral("%1 is not allowed here.").arg(method));
        reply.allow = allow;
        return reply;
    };

    if (is({ u"state" }))
        return !get ? wrongMethod("GET") : needsCar().value_or(ApiReply::json(snapshot()));
    if (is({ u"live" }))
        return ApiReply::error(400, "websocket_required", QStringLiteral("The live stream needs a WebSocket."));
    if (is({ u"commands" }))
        return !post ? wrongMethod("POST") : commands(request);
    if (is({ u"commands", u"*", u"confirm" }) || is({ u"commands", u"*", u"decline" })
        || is({ u"commands", u"*", u"undo" }))
        return !post ? wrongMethod("POST") : commandAction(parts[1], parts[2]);
    if (is({ u"plan" })) {
        if (get) {
            if (m_plans.empty())
                return ApiReply::json(JSONTree());
            return ApiReply::json(m_plans.back());
        }
        return !post ? wrongMethod("GET, POST") : proposePlan(request);
    }
    if (is({ u"plan", u"*", u"approve" }))
        return !post ? wrongMethod("POST") : approvePlan(parts[1]);
    if (is({ u"drives" }) || is({ u"charges" }) || is({ u"unobserved" }) || is({ u"events" }))
        return !get ? wrongMethod("GET") : history(request, parts[0]);
    if (is({ u"ask" }))
        return !post ? wrongMethod("POST") : ask(request);
    if (is({ u"connection" }))
        return !get ? wrongMethod("GET") : connection();
    if (is({ u"oauth", u"start" })) {
        if (!post)
            return wrongMethod("POST");
        auto start = body<StartBody>(request);
        if (!start)
            return badRequest(start.error().message);
        const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_signInStates.insert(state);
        return ApiReply::json(URLBody { m_base + QStringLiteral("/oauth/page?state=") + state });
    }
    if (is({ u"pairing" })) {
        if (!post)
            return wrongMethod("POST");
        if (!m_signedIn || m_loginRequired)
            return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
        // The owner needs a few moments at the car to approve the key.
        if (!m_paired && ++m_pairingPolls >= 3)
            m_paired = true;
        return ApiReply::json(Paired { m_paired });
    }
    if (is({ u"settings" })) {
        if (!post)
            return wrongMethod("POST");
        auto home = body<HomeBody>(request);
        if (!home)
            return badRequest(home.error().message);
        if (std::abs(home->home.lat) > 90 || std::abs(home->home.lon) > 180)
            return badRequest(QStringLiteral("The home location is not on the earth."));
        for (SimulatedCar& car : m_cars)
            car.setHome(home->home);
        return okReply();
    }
    if (is({ u"billing" })) {
        if (!post)
            return wrongMethod("POST");
        auto billing = body<BillingBody>(request);
        if (!billing)
            return badRequest(billing.error().message);
        if (billing->limitUsd < 0 || billing->limitUsd > 100000)
            return badRequest(QStringLiteral("\"limitUsd\" must be from 0 to 100000."));
        m_paymentMethodAdded = billing->paymentMethodAdded;
        m_limitUsd = billing->limitUsd;
        return okReply();
    }
    if (is({ u"telemetry", u"preflight" }))
        return !post ? wrongMethod("POST") : preflight();
    if (is({ u"vehicles" })) {
        if (!get)
            return wrongMethod("GET");
        if (!m_signedIn || m_loginRequired)
            return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
        std::vector<VehicleChoice> choices;
        for (const SimulatedCar& car : m_cars)
            choices.push_back({ car.vin(), car.name(), car.reach() });
        return ApiReply::json(choices);
    }
    if (is({ u"vehicles", u"select" })) {
        if (!post)
            return wrongMethod("POST");
        if (!m_signedIn || m_loginRequired)
            return ApiReply::error(401, "tesla_login_required", QStringLiteral("Sign in to Tesla first."));
        auto select = body<SelectBody>(request);
        if (!select)
            return badRequest(select.error().message);
        for (std::size_t i = 0; i < m_cars.size(); ++i) {
            if (m_cars[i].vin() == select->vin) {
                m_selected = i;
                m_records[i].live = liveState(m_cars[i], m_now);
                pushState();
                return okReply();
            }
        }
        return ApiReply::error(404, "unknown_vehicle", QStringLiteral("No car on this account has that VIN."));
    }
    if (is({ u"vehicle" }))
        return !get ? wrongMethod("GET") : vehicle(request);
    if (is({ u"wake" })) {
        if (!post)
            return wrongMethod("POST");
        if (auto refused = needsCar())
            return *refused;
        SimulatedCar& car = m_cars[*m_selected];
        if (car.reach() != CarState::online) {
            car.wake();
            m_wakes += 1;
            m_wakesToday += 1;
        }
        return okReply();
    }
    if (is({ u"vehicle", u"readings" }))
        return !get ? wrongMethod("GET") : readings(request);
    if (is({ u"release-notes" }))
        return !get ? wrongMethod("GET") : releaseNotes(request);
    if (is({ u"charging-history" }))
        return !get ? wrongMethod("GET") : chargingHistory(request);
    return ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at /nimbo/api%1.").arg(request.path));
}

ApiReply SimulatedAccount::handleAdmin(const ApiRequest& request)
{
    if (request.method != u"POST") {
        ApiReply reply = ApiReply::error(405, "method_not_allowed", QStringLiteral("Use POST."));
        reply.allow = "POST";
        return reply;
    }
    if (request.path == u"/admin/account") {
        auto flags = body<AdminAccount>(request);
        if (!flags)
            return badRequest(flags.error().message);
        m_signedIn = flags->signedIn.value_or(m_signedIn);
        m_loginRequired = flags->loginRequired.value_or(m_loginRequired);
        m_paired = flags->paired.value_or(m_paired);
        if (flags->vehicleSelected)
            m_selected = *flags->vehicleSelected ? std::optional<std::size_t>(m_selected.value_or(0)) : std::nullopt;
        pushState();
        return connection();
    }
    if (request.path == u"/admin/car") {
        auto change = body<AdminCar>(request);
        if (!change)
            return badRequest(change.error().message);
        std::size_t index = m_selected.value_or(m_cars.size());
        if (change->vin) {
            index = m_cars.size();
            for (std::size_t i = 0; i < m_cars.size(); ++i)
                if (m_cars[i].vin() == *change->vin)
                    index = i;
        }
        if (index >= m_cars.size())
            return ApiReply::error(404, "unknown_vehicle", QStringLiteral("No such car."));
        SimulatedCar& car = m_cars[index];
        if (change->state)
            car.forceReach(*change->state);
        if (change->locked)
            car.setLocked(*change->locked);
        recordHistory(index);
        poll(index, m_now);
        return okReply();
    }
    if (request.path == u"/admin/propose") {
        auto proposal = body<AdminPropose>(request);
        if (!proposal)
            return badRequest(proposal.error().message);
        auto record = propose(proposal->command, proposal->reason.value_or(QStringLiteral("Proposed by the server.")),
            proposal->params.value_or(JSONTree()));
        if (!record)
            return badRequest(record.error().message);
        return ApiReply::json(*record);
    }
    return ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at %1.").arg(request.path));
}
