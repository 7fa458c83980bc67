#include "SimulatedCar.h"

#include "AccountSupport.h"
#include "Records/CommandTable.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <numbers>

using SimAccount::round1;
using SimAccount::round2;

namespace {
constexpr double sleepAfterSeconds = 15 * 60;
constexpr double homeRadiusMi = 0.2;
constexpr double homeChargeVolts = 240;
constexpr double milesPerDegreeLat = 69.0;

const char* const carNames[] = { "Blue", "Ember", "Comet", "Juniper", "Pebble", "Nova", "Otter", "Maple", "Zephyr" };
const Coord homeTowns[]
    = { { 37.4419, -122.1430 }, { 47.6101, -122.2015 }, { 30.2672, -97.7431 }, { 42.3736, -71.1097 } };
const char* const fastSites[]
    = { "Gilroy, CA", "Kettleman City, CA", "Baker, CA", "Tejon Ranch, CA", "Buttonwillow, CA" };

} // namespace

double milesBetween(Coord a, Coord b)
{
    const double dLat = (b.lat - a.lat) * milesPerDegreeLat;
    const double dLon = (b.lon - a.lon) * milesPerDegreeLat * std::cos(a.lat * std::numbers::pi / 180);
    return std::hypot(dLat, dLon);
}

SimulatedCar::SimulatedCar(std::uint64_t seed, int index, Date start)
    : m_rng(seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(index) * 0xBF58476D1CE4E5B9ull + 1)
    , m_now { std::floor(start.secondsSinceReference) }
{
    static const char vinDigits[] = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ";
    m_vin = QStringLiteral("5YJ3E1EA");
    m_vin += QLatin1Char(vinDigits[m_rng() % 10]);
    m_vin += QStringLiteral("RF");
    for (int i = 0; i < 6; ++i)
        m_vin += QLatin1Char(vinDigits[m_rng() % 10]);
    m_name = QLatin1String(carNames[(seed + static_cast<std::uint64_t>(index)) % std::size(carNames)]);
    const Coord town = homeTowns[seed % std::size(homeTowns)];
    m_home = { town.lat + uniform(-0.03, 0.03), town.lon + uniform(-0.03, 0.03) };
    m_position = m_home;
    m_wakeDelay = std::round(uniform(6, 12));
    m_soc = std::round(uniform(45, 80));
    m_odometer = std::round(uniform(4000, 40000) * 10) / 10;
    m_lastActive = m_now - 3600;
    m_nextDeparture = m_now + std::round(uniform(20 * 60, 3 * 3600));
    m_insideC = outsideC();
    for (double& t : m_tires)
        t = round2(uniform(2.8, 3.0));
    m_carVersion = QStringLiteral("2025.2.6 3f1c9a2b7e");
    if (m_rng() % 2 == 0)
        m_stagedVersion = QStringLiteral("2025.8.3");
}

double SimulatedCar::uniform(double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(m_rng);
}

bool SimulatedCar::atHome() const
{
    return milesBetween(m_position, m_home) <= homeRadiusMi;
}

double SimulatedCar::outsideC() const
{
    const double hour = std::fmod(m_now.unixSeconds(), 86400.0) / 3600.0;
    return round1(12 + 7 * std::sin(2 * std::numbers::pi * (hour - 9) / 24));
}

double SimulatedCar::chargeAmps() const
{
    if (m_activity != Activity::charging)
        return 0;
    return m_fast ? std::round(m_chargerPowerKw * 1000 / 400) : m_amps;
}

QString SimulatedCar::gear() const
{
    return m_activity == Activity::driving ? QStringLiteral("D") : QStringLiteral("P");
}

double SimulatedCar::unlockedFor() const
{
    if (m_locked || m_activity == Activity::driving)
        return 0;
    return m_now - m_unlockedSince;
}

void SimulatedCar::note(const char* kind, QString title, QString detail)
{
    m_notes.push_back({ m_now, QLatin1String(kind), std::move(title), std::move(detail) });
}

void SimulatedCar::advanceTo(Date now)
{
    while (m_now + 1 <= now) {
        if (m_reach != CarState::online) {
            // Nothing moves while the car sleeps: jump to the next thing that wakes it.
            Date next = m_nextDeparture;
            if (m_wakeAt)
                next = std::min(next, *m_wakeAt);
            if (m_reach == CarState::offline)
                next = now;
            const double jump = std::floor(std::min(now, next) - m_now);
            if (jump > 1) {
                m_now = m_now + (jump - 1);
                m_insideC = outsideC();
            }
        }
        step();
    }
}

void SimulatedCar::step()
{
    m_now = m_now + 1;
    if (m_reach == CarState::offline)
        return;
    if (m_reach == CarState::asleep) {
        if (m_wakeAt && m_now >= *m_wakeAt)
            becomeOnline();
        else if (m_now >= m_nextDeparture)
            becomeOnline();
        else
            return;
    }
    switch (m_activity) {
    case Activity::driving:
        driveStep();
        break;
    case Activity::charging:
        chargeStep();
        break;
    case Activity::parked:
        if (m_now >= m_nextDeparture)
            startDrive();
        else if (m_now - m_lastActive >= sleepAfterSeconds && !m_climateOn && !m_sentry)
            fallAsleep();
        break;
    }
    const double target = m_climateOn ? m_driverTempC : outsideC();
    m_insideC += (target - m_insideC) * (m_climateOn ? 0.01 : 0.001);
}

void SimulatedCar::wake()
{
    if (m_reach == CarState::online || m_wakeAt)
        return;
    m_wakeAt = m_now + m_wakeDelay;
}

void SimulatedCar::forceReach(CarState reach)
{
    if (reach == CarState::online && m_reach != CarState::online) {
        becomeOnline();
        return;
    }
    if (reach == CarState::asleep && m_reach != CarState::asleep) {
        if (m_activity == Activity::driving)
            arrive();
        if (m_activity == Activity::charging)
            finishCharge(true);
        fallAsleep();
        return;
    }
    m_reach = reach;
    m_wakeAt.reset();
}

void SimulatedCar::setLocked(bool locked)
{
    if (m_locked && !locked)
        m_unlockedSince = m_now;
    m_locked = locked;
}

void SimulatedCar::plugInAtHome(double soc, double limit)
{
    if (m_activity == Activity::driving)
        arrive();
    m_position = m_home;
    m_soc = std::clamp(soc, 0.0, 100.0);
    m_chargeLimit = std::clamp(limit, 50.0, 100.0);
    if (m_reach != CarState::online)
        becomeOnline();
    m_plugged = true;
    startCharging(false);
}

void SimulatedCar::becomeOnline()
{
    m_reach = CarState::online;
    m_wakeAt.reset();
    m_lastActive = m_now;
    note("woke", QStringLiteral("%1 woke up").arg(m_name));
}

void SimulatedCar::fallAsleep()
{
    m_reach = CarState::asleep;
    m_wakeAt.reset();
    note("asleep", QStringLiteral("%1 fell asleep").arg(m_name));
}

void SimulatedCar::startDrive()
{
    if (m_activity == Activity::charging)
        finishCharge(true);
    unplug();
    m_activity = Activity::driving;
    m_locked = true;
    m_climateOn = false;
    m_tripStart = m_now;
    m_tripStartSoc = m_soc;
    m_tripStartOdometer = m_odometer;
    m_tripMaxSpeed = 0;
    // Out to somewhere a few miles off by road, and from there back home.
    const Coord to = atHome() ? Roads::corner(m_home, uniform(2, 9), uniform(0, 2 * std::numbers::pi)) : m_home;
    m_legs = Roads::route(m_home, m_position, to);
    m_leg = 0;
    m_cruiseMph = m_legs.empty() ? 0 : m_legs.front().mph;
    m_path = { m_position };
    note("drive", QStringLiteral("%1 is driving").arg(m_name));
}

void SimulatedCar::driveStep()
{
    m_lastActive = m_now;
    if (m_leg >= m_legs.size()) {
        arrive();
        return;
    }
    const Roads::Leg& leg = m_legs[m_leg];
    const double elapsed = m_now - m_tripStart;
    const double left = milesBetween(m_position, leg.to);
    // Traffic moves about the road's speed, and slows for the turn at the corner ahead.
    if (std::fmod(elapsed, 60) == 0)
        m_cruiseMph = std::round(leg.mph + uniform(-4, 5));
    const bool turning = m_leg + 1 < m_legs.size() && left < 0.05;
    m_speedMph += std::clamp((turning ? std::min(m_cruiseMph, 15.0) : m_cruiseMph) - m_speedMph, -4.0, 3.0);
    m_speedMph = std::max(m_speedMph, 5.0);
    m_tripMaxSpeed = std::max(m_tripMaxSpeed, m_speedMph);

    double miles = m_speedMph / 3600;
    m_heading = std::atan2(
        (leg.to.lon - m_position.lon) * std::cos(m_position.lat * std::numbers::pi / 180), leg.to.lat - m_position.lat);
    if (left <= miles) {
        miles = left;
        m_position = leg.to;
        m_path.push_back(m_position);
        ++m_leg;
    } else {
        m_position.lat += miles * std::cos(m_heading) / milesPerDegreeLat;
        m_position.lon
            += miles * std::sin(m_heading) / (milesPerDegreeLat * std::cos(m_position.lat * std::numbers::pi / 180));
        if (std::fmod(elapsed, 60) == 0)
            m_path.push_back(m_position);
    }
    m_odometer += miles;
    m_soc = std::max(0.0, m_soc - miles * whPerMile / 1000 / packKwh * 100);
    if (m_leg >= m_legs.size() || m_soc <= 5)
        arrive();
}

void SimulatedCar::arrive()
{
    if (m_path.empty() || !(m_path.back() == m_position))
        m_path.push_back(m_position);
    m_legs.clear();
    DriveLog drive { m_tripStart, m_now, m_odometer - m_tripStartOdometer, m_tripStartSoc, m_soc, m_tripMaxSpeed,
        std::move(m_path) };
    m_path.clear();
    m_activity = Activity::parked;
    m_speedMph = 0;
    m_lastActive = m_now;
    note("arrived", QStringLiteral("%1 arrived").arg(m_name),
        QStringLiteral("%1 mi in %2 min").arg(drive.miles, 0, 'f', 1).arg(std::round((drive.end - drive.start) / 60)));
    m_drives.push_back(std::move(drive));
    // Now and then the owner walks away without locking.
    setLocked(uniform(0, 1) < 0.8);
    if (atHome()) {
        m_nextDeparture = m_now + std::round(uniform(2 * 3600, 10 * 3600));
        if (m_soc < 70) {
            m_plugged = true;
            m_fast = false;
            startCharging(false);
        }
    } else {
        m_nextDeparture = m_now + std::round(uniform(20 * 60, 90 * 60));
        if (m_soc < 35) {
            m_plugged = true;
            m_fast = true;
            m_site = QLatin1String(fastSites[m_rng() % std::size(fastSites)]);
            startCharging(true);
        }
    }
}

void SimulatedCar::startCharging(bool fast)
{
    m_activity = Activity::charging;
    m_fast = fast;
    m_chargingState = QStringLiteral("Starting");
    m_chargerPowerKw = 0;
    m_energyAdded = 0;
    m_chargeStart = m_now;
    m_chargeStartSoc = m_soc;
    m_lastActive = m_now;
    note("charge", QStringLiteral("%1 started charging").arg(m_name));
}

void SimulatedCar::chargeStep()
{
    m_lastActive = m_now;
    if (m_chargingState == u"Starting") {
        if (m_now - m_chargeStart >= 5)
            m_chargingState = QStringLiteral("Charging");
        return;
    }
    if (m_fast)
        m_chargerPowerKw = std::round(std::clamp(250 * (100 - m_soc) / 70, 25.0, 170.0));
    else
        m_chargerPowerKw = round2(m_amps * homeChargeVolts / 1000);
    m_energyAdded += m_chargerPowerKw / 3600;
    m_soc = std::min(100.0, m_soc + m_chargerPowerKw / 3600 / packKwh * 100);
    if (m_soc >= m_chargeLimit) {
        m_soc = std::max(m_soc, m_chargeLimit);
        finishCharge(false);
        m_chargingState = QStringLiteral("Complete");
    }
}

void SimulatedCar::finishCharge(bool interrupted)
{
    m_charges.push_back({ m_chargeStart, m_now, m_chargeStartSoc, m_soc, m_energyAdded, m_fast, !m_fast && atHome(),
        interrupted, m_fast ? m_site : QString() });
    note("charge",
        interrupted ? QStringLiteral("%1 stopped charging").arg(m_name)
                    : QStringLiteral("%1 finished charging").arg(m_name),
        QStringLiteral("%1 kWh added").arg(m_energyAdded, 0, 'f', 1));
    m_activity = Activity::parked;
    m_chargerPowerKw = 0;
    m_chargingState = QStringLiteral("Stopped");
}

void SimulatedCar::unplug()
{
    m_plugged = false;
    m_fast = false;
    m_chargingState = QStringLiteral("Disconnected");
}

Result<Done> SimulatedCar::apply(const QString& command, const JSONTree& params)
{
    m_lastActive = m_now;
    // The table's check leaves the command's parameter there and within its bounds.
    if (auto why = CommandTable::check(command, params))
        return fail(*why);
    auto number = [&](const char* key) { return *params.find(key)->number(); };
    if (command == u"door_lock") {
        setLocked(true);
    } else if (command == u"charge_start") {
        if (!m_plugged)
            return fail(QStringLiteral("%1 isn't plugged in.").arg(m_name));
        if (m_activity == Activity::driving)
            return fail(QStringLiteral("%1 is driving.").arg(m_name));
        if (m_soc >= m_chargeLimit)
            return fail(QStringLiteral("%1 is already charged to its limit.").arg(m_name));
        if (m_activity != Activity::charging)
            startCharging(m_fast);
    } else if (command == u"charge_stop") {
        if (m_activity != Activity::charging)
            return fail(QStringLiteral("%1 isn't charging.").arg(m_name));
        finishCharge(true);
    } else if (command == u"auto_conditioning_start") {
        m_climateOn = true;
    } else if (command == u"auto_conditioning_stop") {
        m_climateOn = false;
    } else if (command == u"set_charge_limit") {
        m_chargeLimit = std::round(number("percent"));
    } else if (command == u"set_charging_amps") {
        m_amps = std::round(number("charging_amps"));
    } else if (command == u"set_temps") {
        m_driverTempC = number("driver_temp");
    } else if (command == u"set_sentry_mode") {
        m_sentry = *params.find("on")->boolean();
    } else if (command == u"wake_up") {
        wake();
    }
    // Schedules, lights and horn change nothing the simulation shows.
    return Done {};
}

JSONTree SimulatedCar::vehicleData() const
{
    const double at = std::round(m_now.unixMillis());
    const bool active = m_activity == Activity::charging;
    const double timeToFull
        = active && m_chargerPowerKw > 0 ? round2((m_chargeLimit - m_soc) / 100 * packKwh / m_chargerPowerKw) : 0.0;
    const double range = rangeMi();
    JSONTree software = m_stagedVersion
        ? JSONTree::object({ { "status", "available" }, { "version", *m_stagedVersion }, { "download_perc", 100 },
            { "install_perc", 1 }, { "expected_duration_sec", 2700 } })
        : JSONTree::object({ { "status", "" }, { "version", " " }, { "download_perc", 0 }, { "install_perc", 1 },
            { "expected_duration_sec", 2700 } });
    const bool moving = m_activity == Activity::driving;
    return JSONTree::object({
        { "id", 1492931337.0 },
        { "vin", m_vin },
        { "display_name", m_name },
        { "state", "online" },
        { "in_service", false },
        { "api_version", 79 },
        { "charge_state",
            JSONTree::object({
                { "battery_level", std::round(m_soc) },
                { "usable_battery_level", std::max(0.0, std::round(m_soc) - 1) },
                { "battery_range", round2(range) },
                { "est_battery_range", round2(range * 0.92) },
                { "ideal_battery_range", round2(range * 1.08) },
                { "charging_state", m_chargingState },
                { "charge_limit_soc", m_chargeLimit },
                { "charger_power", active ? JSONTree(m_chargerPowerKw) : JSONTree(0) },
                { "charger_voltage", active ? JSONTree(m_fast ? 400 : homeChargeVolts) : JSONTree(0) },
                { "charger_actual_current", chargeAmps() },
                { "charge_current_request", m_amps },
                { "charge_rate", active ? round1(m_chargerPowerKw * 1000 / whPerMile) : 0.0 },
                { "time_to_full_charge", timeToFull },
                { "charge_energy_added", round2(m_energyAdded) },
                { "fast_charger_present", m_plugged && m_fast },
                { "fast_charger_type", m_plugged && m_fast ? "Tesla" : "<invalid>" },
                { "charge_port_door_open", m_plugged },
                { "conn_charge_cable", m_plugged ? "IEC" : "<invalid>" },
                { "timestamp", at },
            }) },
        { "climate_state",
            JSONTree::object({
                { "inside_temp", round1(m_insideC) },
                { "outside_temp", outsideC() },
                { "is_climate_on", m_climateOn },
                { "is_preconditioning", m_climateOn && !moving },
                { "driver_temp_setting", m_driverTempC },
                { "passenger_temp_setting", m_driverTempC },
                { "timestamp", at },
            }) },
        { "drive_state",
            JSONTree::object({
                { "latitude", m_position.lat },
                { "longitude", m_position.lon },
                { "heading", std::round(std::fmod(m_heading * 180 / std::numbers::pi + 360, 360)) },
                { "speed", moving ? JSONTree(std::round(m_speedMph)) : JSONTree() },
                { "shift_state", moving ? JSONTree("D") : JSONTree() },
                { "power", moving ? std::round(m_speedMph / 3) : (active ? -m_chargerPowerKw : 0.0) },
                { "gps_as_of", std::floor(at / 1000) },
                { "timestamp", at },
            }) },
        { "vehicle_state",
            JSONTree::object({
                { "vehicle_name", m_name },
                { "car_version", m_carVersion },
                { "odometer", round2(m_odometer) },
                { "locked", m_locked },
                { "sentry_mode", m_sentry },
                { "sentry_mode_available", true },
                { "df", 0 },
                { "dr", 0 },
                { "pf", 0 },
                { "pr", 0 },
                { "fd_window", 0 },
                { "fp_window", 0 },
                { "rd_window", 0 },
                { "rp_window", 0 },
                { "ft", 0 },
                { "rt", 0 },
                { "tpms_pressure_fl", m_tires[0] },
                { "tpms_pressure_fr", m_tires[1] },
                { "tpms_pressure_rl", m_tires[2] },
                { "tpms_pressure_rr", m_tires[3] },
                { "software_update", software },
                { "timestamp", at },
            }) },
        { "gui_settings",
            JSONTree::object({
                { "gui_distance_units", "mi/hr" },
                { "gui_temperature_units", "F" },
                { "gui_tirepressure_units", "Psi" },
                { "gui_range_display", "Rated" },
                { "gui_charge_rate_units", "mi/hr" },
                { "gui_24_hour_time", false },
                { "timestamp", at },
            }) },
    });
}
