// What the relay makes of each read: the live state, drives and charges, events, alerts,
// the readings buffer and the live frames.
#include "RelayAccount.h"

#include "AccountSupport.h"
#include "Records/HistoryRecords.h"
#include "SimulatedCar.h"

#include <cmath>

namespace {
constexpr int keptRows = 2000;
constexpr double unlockedAwaySeconds = 600;
// A gap between reads this long, over which the car moved, is a stretch nobody saw.
constexpr double unobservedGapMs = 20 * 60 * 1000;

const JSONTree* at(const JSONTree& doc, const char* section, const char* key)
{
    const JSONTree* s = doc[section];
    return s ? (*s)[key] : nullptr;
}

std::optional<double> num(const JSONTree& doc, const char* section, const char* key)
{
    const JSONTree* v = at(doc, section, key);
    return v ? v->number() : std::nullopt;
}

std::optional<QString> text(const JSONTree& doc, const char* section, const char* key)
{
    const JSONTree* v = at(doc, section, key);
    return v ? v->qstring() : std::nullopt;
}

std::optional<bool> flag(const JSONTree& doc, const char* section, const char* key)
{
    const JSONTree* v = at(doc, section, key);
    return v ? v->boolean() : std::nullopt;
}

bool moving(const JSONTree& doc)
{
    const QString gear = text(doc, "drive_state", "shift_state").value_or(QString());
    return gear == u"D" || gear == u"R" || gear == u"N" || num(doc, "drive_state", "speed").value_or(0) > 0;
}

bool charging(const JSONTree& doc)
{
    return text(doc, "charge_state", "charging_state").value_or(QString()) == u"Charging";
}

std::optional<Coord> position(const JSONTree& doc)
{
    auto lat = num(doc, "drive_state", "latitude");
    auto lon = num(doc, "drive_state", "longitude");
    if (!lat || !lon)
        return std::nullopt;
    return Coord { *lat, *lon };
}
} // namespace

struct RelayAccount::Tracker {
    std::optional<double> lastAt; // the previous data read
    std::optional<double> lastOdometer;
    std::optional<double> lastSoc;
    // The drive under way.
    std::optional<double> driveStart;
    double driveStartOdometer = 0;
    std::optional<double> driveStartSoc;
    double maxSpeed = 0;
    std::vector<Coord> path;
    // The charge under way.
    std::optional<double> chargeStart;
    std::optional<double> chargeStartSoc;
    double kwh = 0;
    bool fast = false;
    std::optional<bool> atHome;
};

void RelayAccount::ingest(const VehicleRead& read)
{
    const Date now = m_clock();
    const CarState before = m_lastRead ? m_lastRead->state : CarState::unknown;
    if (before != read.state && before != CarState::unknown) {
        if (read.state == CarState::online)
            addEvent(now, QStringLiteral("woke"), QStringLiteral("Car woke up"), {});
        else if (read.state == CarState::asleep)
            addEvent(now, QStringLiteral("asleep"), QStringLiteral("Car fell asleep"), {});
    }
    VehicleRead kept = read;
    if (!read.data && m_lastRead) {
        // A state check keeps the last data and says when it was fetched.
        kept.fetchedAt = m_lastRead->fetchedAt;
        kept.data = m_lastRead->data;
    }
    m_lastRead = kept;
    m_live.vin = m_vin;
    m_live.online = read.state == CarState::online;
    m_live.updatedAt = read.checkedAt.value_or(SimAccount::ms(now));
    if (read.data) {
        const JSONTree& d = *read.data;
        (void)m_store->putRecord(QStringLiteral("read"), QStringLiteral("%1-%2").arg(m_vin).arg(*read.fetchedAt), m_vin,
            *read.fetchedAt, Json::encodeValue(read));
        (void)m_store->trim(QStringLiteral("read"), m_vin, keptRows);
        m_live.soc = num(d, "charge_state", "battery_level");
        m_live.rangeMi = num(d, "charge_state", "battery_range");
        m_live.chargeLimit = num(d, "charge_state", "charge_limit_soc");
        m_live.chargeState = text(d, "charge_state", "charging_state");
        m_live.chargeAmps = num(d, "charge_state", "charger_actual_current");
        m_live.chargePowerKw = num(d, "charge_state", "charger_power");
        m_live.locked = flag(d, "vehicle_state", "locked");
        bool open = false;
        for (const char* w : { "fd_window", "fp_window", "rd_window", "rp_window" })
            open = open || num(d, "vehicle_state", w).value_or(0) != 0;
        m_live.windowsOpen = open;
        m_live.insideTempC = num(d, "climate_state", "inside_temp");
        m_live.outsideTempC = num(d, "climate_state", "outside_temp");
        m_live.preconditioning = flag(d, "climate_state", "is_preconditioning");
        if (auto sentry = flag(d, "vehicle_state", "sentry_mode"))
            m_live.sentry = *sentry ? QStringLiteral("on") : QStringLiteral("off");
        m_live.gear = text(d, "drive_state", "shift_state");
        if (!m_live.gear)
            m_live.gear = QStringLiteral("P");
        m_live.speedMph = num(d, "drive_state", "speed").value_or(0);
        m_live.odometerMi = num(d, "vehicle_state", "odometer");
        m_live.location = position(d);
        if (auto name = d["display_name"])
            m_live.name = name->qstring();
        const auto homeAt = home();
        if (homeAt && m_live.location)
            m_live.atHome = milesBetween(*homeAt, *m_live.location) < 0.1;
        if (moving(d) || charging(d))
            m_lastActive = now;
        track(read, d);
        checkAlerts(d);
        push("vehicle", "read", Json::encodeValue(read));
    }
    pushState();
}

void RelayAccount::track(const VehicleRead& read, const JSONTree& d)
{
    if (!m_tracker)
        m_tracker = std::make_unique<Tracker>();
    Tracker& t = *m_tracker;
    const double now = *read.fetchedAt;
    const auto odometer = num(d, "vehicle_state", "odometer");
    const auto soc = num(d, "charge_state", "battery_level");
    const auto where = position(d);

    // The car moved while nobody looked: a stretch of its own, not a drive.
    if (t.lastAt && !t.driveStart && now - *t.lastAt >= unobservedGapMs && odometer && t.lastOdometer
        && *odometer - *t.lastOdometer >= 0.5) {
        Unobserved gap { newId("uno"), *t.lastAt, now, std::round((*odometer - *t.lastOdometer) * 10) / 10 };
        (void)m_store->putRecord(QStringLiteral("unobserved"), gap.id, m_vin, gap.from_at, Json::encodeValue(gap));
    }

    if (moving(d)) {
        if (!t.driveStart) {
            t.driveStart = t.lastAt && !t.chargeStart ? *t.lastAt : now;
            t.driveStartOdometer = t.lastOdometer.value_or(odometer.value_or(0));
            t.driveStartSoc = t.lastSoc ? t.lastSoc : soc;
            t.maxSpeed = 0;
            t.path.clear();
        }
        t.maxSpeed = std::max(t.maxSpeed, num(d, "drive_state", "speed").value_or(0));
        if (where)
            t.path.push_back(*where);
    } else if (t.driveStart) {
        if (where)
            t.path.push_back(*where);
        Drive drive;
        drive.id = newId("drv");
        drive.start_at = *t.driveStart;
        drive.end_at = now;
        drive.miles = std::round((odometer.value_or(t.driveStartOdometer) - t.driveStartOdometer) * 100) / 100;
        drive.start_soc = t.driveStartSoc;
        drive.end_soc = soc;
        drive.max_speed_mph = std::round(t.maxSpeed);
        drive.path = QString::fromUtf8(Json::encode(t.path).valueOr("[]"));
        (void)m_store->putRecord(QStringLiteral("drive"), drive.id, m_vin, drive.start_at, Json::encodeValue(drive));
        addEvent(Date::fromUnixSeconds(now / 1000), QStringLiteral("drive"),
            QStringLiteral("Drove %1 mi").arg(drive.miles, 0, 'f', 1),
            QStringLiteral("%1 min, top speed %2 mph")
                .arg(std::round((now - drive.start_at) / 60000))
                .arg(drive.max_speed_mph));
        t.driveStart.reset();
    }

    if (charging(d)) {
        if (!t.chargeStart) {
            t.chargeStart = now;
            t.chargeStartSoc = soc;
            t.fast = flag(d, "charge_state", "fast_charger_present").value_or(false);
            t.atHome = m_live.atHome;
        }
        t.kwh = std::max(t.kwh, num(d, "charge_state", "charge_energy_added").value_or(0));
    } else if (t.chargeStart) {
        t.kwh = std::max(t.kwh, num(d, "charge_state", "charge_energy_added").value_or(0));
        const QString state = text(d, "charge_state", "charging_state").value_or(QString());
        Charge charge;
        charge.id = newId("chg");
        charge.start_at = *t.chargeStart;
        charge.end_at = now;
        charge.start_soc = t.chargeStartSoc;
        charge.end_soc = soc;
        charge.battery_kwh = std::round(t.kwh * 100) / 100;
        charge.fast = Json::Integer { t.fast ? 1 : 0 };
        if (t.atHome)
            charge.at_home = Json::Integer { *t.atHome ? 1 : 0 };
        charge.interrupted = Json::Integer { state == u"Complete" ? 0 : 1 };
        if (!t.fast && t.atHome.value_or(false)) {
            // Home charging draws about a tenth more from the grid than reaches the pack.
            charge.grid_kwh = std::round(charge.battery_kwh * 1.1 * 100) / 100;
            charge.usd = SimAccount::round2(*charge.grid_kwh * SimAccount::homeRateUsd);
        }
        (void)m_store->putRecord(
            QStringLiteral("charge"), charge.id, m_vin, charge.start_at, Json::encodeValue(charge));
        addEvent(Date::fromUnixSeconds(now / 1000), QStringLiteral("charge"),
            t.fast ? QStringLiteral("Fast charged")
                   : (t.atHome.value_or(false) ? QStringLiteral("Charged at home") : QStringLiteral("Charged")),
            QStringLiteral("%1 kWh, %2% to %3%")
                .arg(charge.battery_kwh, 0, 'f', 1)
                .arg(charge.start_soc.value_or(0))
                .arg(charge.end_soc.value_or(0)));
        t.chargeStart.reset();
        t.kwh = 0;
    }
    t.lastAt = now;
    t.lastOdometer = odometer;
    t.lastSoc = soc;
}

void RelayAccount::raise(GuardianAlert alert)
{
    if (m_alerts.count(alert.key))
        return;
    const QString key = alert.key;
    m_alerts.emplace(key, alert);
    push("alert", "alert", Json::encodeValue(alert));
    addEvent(m_clock(), QStringLiteral("alert"), alert.title, alert.detail);
}

void RelayAccount::clear(const QString& key)
{
    m_alerts.erase(key);
}

void RelayAccount::checkAlerts(const JSONTree& d)
{
    const QString name = m_live.name.value_or(QStringLiteral("The car"));
    const bool parked = !moving(d);
    const bool away = !m_live.atHome.value_or(true);
    // Unlocked, away from home, for ten minutes.
    const QString unlockedKey = QStringLiteral("unlocked:") + m_vin;
    if (parked && away && m_live.locked == false) {
        if (!m_unlockedSince)
            m_unlockedSince = m_clock();
        if (m_clock() - *m_unlockedSince >= unlockedAwaySeconds)
            raise({ QStringLiteral("unlocked"), unlockedKey, QStringLiteral("%1 is unlocked").arg(name),
                QStringLiteral("%1 has been unlocked away from home for %2 minutes.")
                    .arg(name)
                    .arg(std::floor((m_clock() - *m_unlockedSince) / 60)),
                AlertAction { QStringLiteral("Lock"), QStringLiteral("door_lock"), std::nullopt }, true });
    } else {
        m_unlockedSince.reset();
        clear(unlockedKey);
    }
    // A door, the trunk or a window open while parked.
    bool open = false;
    for (const char* key : { "df", "dr", "pf", "pr", "ft", "rt", "fd_window", "fp_window", "rd_window", "rp_window" })
        open = open || num(d, "vehicle_state", key).value_or(0) != 0;
    const QString openKey = QStringLiteral("open:") + m_vin;
    if (parked && open)
        raise({ QStringLiteral("open"), openKey, QStringLiteral("%1 is open").arg(name),
            QStringLiteral("A door, the trunk or a window of %1 is open while it is parked.").arg(name), std::nullopt,
            true });
    else
        clear(openKey);
    // Tyre pressure below the placard's cold pressure.
    const auto front = num(d, "vehicle_state", "tpms_rcp_front_value");
    const auto rear = num(d, "vehicle_state", "tpms_rcp_rear_value");
    const char* const tyres[] = { "tpms_pressure_fl", "tpms_pressure_fr", "tpms_pressure_rl", "tpms_pressure_rr" };
    const char* const labels[] = { "front left", "front right", "rear left", "rear right" };
    for (int i = 0; i < 4; ++i) {
        const auto placard = i < 2 ? front : rear;
        const auto pressure = num(d, "vehicle_state", tyres[i]);
        const QString key = QStringLiteral("tyre:%1:%2").arg(m_vin).arg(i);
        if (placard && pressure && *pressure > 0 && *pressure < *placard * 0.9)
            raise({ QStringLiteral("tyre"), key, QStringLiteral("Low tyre pressure"),
                QStringLiteral("The %1 tyre is at %2 bar; the placard says %3 bar.")
                    .arg(QLatin1String(labels[i]))
                    .arg(*pressure, 0, 'f', 1)
                    .arg(*placard, 0, 'f', 1),
                std::nullopt, false });
        else
            clear(key);
    }
    // Low battery away from home.
    const QString lowKey = QStringLiteral("battery_low:") + m_vin;
    if (m_live.soc && *m_live.soc < 20 && away && !charging(d))
        raise({ QStringLiteral("battery_low"), lowKey, QStringLiteral("%1 is low on charge").arg(name),
            QStringLiteral("%1% left, about %2 mi, away from home.")
                .arg(std::round(*m_live.soc))
                .arg(std::round(m_live.rangeMi.value_or(0))),
            std::nullopt, false });
    else
        clear(lowKey);
    // A software update ready to install.
    const JSONTree* software = at(d, "vehicle_state", "software_update");
    const QString status
        = software && (*software)["status"] ? (*software)["status"]->qstring().value_or(QString()) : QString();
    const QString version = software && (*software)["version"]
        ? (*software)["version"]->qstring().value_or(QString()).trimmed()
        : QString();
    if (status == u"available" && !version.isEmpty())
        raise({ QStringLiteral("software"), QStringLiteral("software:") + version,
            QStringLiteral("Software %1 is ready").arg(version),
            QStringLiteral("%1 can install it the next time it is parked.").arg(name),
            AlertAction { QStringLiteral("Release notes"), std::nullopt, QStringLiteral("release-notes") }, false });
}

// The snapshot ----------------------------------------------------------------------------

Mood RelayAccount::mood() const
{
    if (m_vin.isEmpty() || !m_live.online)
        return Mood::asleep;
    if (m_live.gear && *m_live.gear != u"P")
        return Mood::driving;
    for (const auto& [key, alert] : m_alerts)
        if (alert.urgent.value_or(false))
            return Mood::alert;
    if (m_live.chargeState && *m_live.chargeState == u"Charging")
        return Mood::charging;
    return Mood::parked;
}

Snapshot RelayAccount::snapshot() const
{
    Snapshot s;
    s.state = m_live;
    s.mood = mood();
    s.action = PrimaryAction::none();
    if (const CommandRecord* waiting = m_book.awaitingConfirm())
        s.action = { QStringLiteral("confirm"), waiting->command, waiting->title() };
    else
        for (const auto& [key, alert] : m_alerts)
            if (alert.urgent.value_or(false) && alert.action && alert.action->command) {
                s.action = { QStringLiteral("alert"), alert.action->command, alert.action->label };
                break;
            }
    s.spend = spend();
    s.pending = m_book.pending(m_vin);
    return s;
}

void RelayAccount::push(const char* type, const char* key, JSONTree payload)
{
    JSONTree frame = JSONTree::object({ { "type", type }, { key, std::move(payload) } });
    if (auto bytes = frame.encode())
        m_frames.push_back(std::move(bytes).value());
}

void RelayAccount::pushState()
{
    if (!m_vin.isEmpty())
        push("state", "snapshot", Json::encodeValue(snapshot()));
}

void RelayAccount::addEvent(Date at, const QString& kind, const QString& title, const QString& detail)
{
    NimboEvent event { newId("evt"), SimAccount::ms(at), kind, title, detail };
    (void)m_store->putRecord(QStringLiteral("event"), event.id, m_vin, event.at, Json::encodeValue(event));
}
