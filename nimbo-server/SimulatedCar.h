#pragma once

#include "Foundation/CarState.h"
#include "Foundation/Coord.h"
#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"
#include "Roads.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

// A finished drive, as the car remembers it.
struct DriveLog {
    Date start;
    Date end;
    double miles = 0;
    double startSoc = 0;
    double endSoc = 0;
    double maxSpeedMph = 0;
    std::vector<Coord> path;
};

// A finished charging session.
struct ChargeLog {
    Date start;
    Date end;
    double startSoc = 0;
    double endSoc = 0;
    double kwh = 0;
    bool fast = false;
    bool atHome = false;
    bool interrupted = false;
    QString site; // fast charging only
};

// Something the car did that the owner may want to hear about.
struct CarNote {
    Date at;
    QString kind; // "woke", "asleep", "drive", "charge", "arrived"
    QString title;
    QString detail;
};

// One simulated car: it sleeps when idle, wakes on request, drives away and back, and
// charges at home or at a fast charger. Every choice comes from its own seeded random
// source and time moves in whole simulated seconds, so a seed and a sequence of requests
// give the same car every time.
class SimulatedCar {
public:
    SimulatedCar(std::uint64_t seed, int index, Date start);

    QString vin() const { return m_vin; }
    QString name() const { return m_name; }
    Coord home() const { return m_home; }
    void setHome(Coord home) { m_home = home; }
    Date now() const { return m_now; }

    // Runs the car up to `now`.
    void advanceTo(Date now);

    CarState reach() const { return m_reach; }
    bool driving() const { return m_activity == Activity::driving; }
    bool charging() const { return m_activity == Activity::charging; }
    bool atHome() const;
    // Starts waking the car; it is online a few seconds later. Nothing when awake.
    void wake();
    // Seconds from a wake request until the car is online.
    double wakeDelay() const { return m_wakeDelay; }
    void setWakeDelay(double seconds) { m_wakeDelay = seconds; }
    // Sets the reachability at once (test hooks).
    void forceReach(CarState reach);
    void setLocked(bool locked);
    // Marks the car as busy so that it stays awake a while longer.
    void touch() { m_lastActive = m_now; }
    // The owner's plans, for a day told as a story: when the car next leaves, and a car
    // plugged in at home with this charge, charging up to the limit.
    void setNextDeparture(Date at) { m_nextDeparture = at; }
    void plugInAtHome(double soc, double limit);

    // Carries out a car command. The error is a finished sentence.
    Result<Done> apply(const QString& command, const JSONTree& params);

    // The car maker's vehicle-data document of the car as it is now; only while online.
    JSONTree vehicleData() const;

    // Flat readings for the live state.
    double soc() const { return m_soc; }
    double rangeMi() const { return m_soc / 100.0 * ratedRangeMi; }
    double chargeLimit() const { return m_chargeLimit; }
    QString chargingState() const { return m_chargingState; }
    double chargeAmps() const;
    double chargerPowerKw() const { return m_chargerPowerKw; }
    bool locked() const { return m_locked; }
    bool windowsOpen() const { return false; }
    double insideC() const { return m_insideC; }
    double outsideC() const;
    bool climateOn() const { return m_climateOn; }
    bool sentry() const { return m_sentry; }
    QString gear() const;
    double speedMph() const { return m_speedMph; }
    double odometerMi() const { return m_odometer; }
    Coord location() const { return m_position; }
    QString carVersion() const { return m_carVersion; }
    std::optional<QString> stagedVersion() const { return m_stagedVersion; }
    // Seconds the car has stood unlocked while parked; 0 when locked or moving.
    double unlockedFor() const;

    // What happened since the last call.
    std::vector<DriveLog> takeDrives() { return std::exchange(m_drives, {}); }
    std::vector<ChargeLog> takeCharges() { return std::exchange(m_charges, {}); }
    std::vector<CarNote> takeNotes() { return std::exchange(m_notes, {}); }

    static constexpr double packKwh = 75;
    static constexpr double ratedRangeMi = 310;
    static constexpr double whPerMile = 250;

private:
    enum class Activity { parked, driving, charging };

    void step();
    void becomeOnline();
    void fallAsleep();
    void startDrive();
    void driveStep();
    void arrive();
    void startCharging(bool fast);
    void chargeStep();
    void finishCharge(bool interrupted);
    void unplug();
    void note(const char* kind, QString title, QString detail = {});
    double uniform(double lo, double hi);

    std::mt19937_64 m_rng;
    QString m_vin;
    QString m_name;
    Coord m_home;
    Date m_now;
    double m_wakeDelay = 10;

    CarState m_reach = CarState::asleep;
    std::optional<Date> m_wakeAt;
    Date m_lastActive;
    Date m_nextDeparture;
    Activity m_activity = Activity::parked;

    double m_soc = 70;
    double m_chargeLimit = 80;
    double m_odometer = 12000;
    Coord m_position;
    double m_heading = 0;
    double m_speedMph = 0;
    double m_cruiseMph = 0;
    bool m_locked = true;
    Date m_unlockedSince;
    bool m_sentry = false;
    bool m_climateOn = false;
    double m_insideC = 15;
    double m_driverTempC = 21;
    double m_amps = 32;
    double m_tires[4] = { 2.9, 2.9, 2.9, 2.9 };
    QString m_carVersion;
    std::optional<QString> m_stagedVersion;

    // charging
    bool m_plugged = false;
    bool m_fast = false;
    QString m_chargingState = QStringLiteral("Disconnected");
    double m_chargerPowerKw = 0;
    double m_energyAdded = 0;
    Date m_chargeStart;
    double m_chargeStartSoc = 0;
    QString m_site;

    // the current drive
    Date m_tripStart;
    double m_tripStartSoc = 0;
    double m_tripStartOdometer = 0;
    double m_tripMaxSpeed = 0;
    std::vector<Roads::Leg> m_legs; // the roads still ahead, nearest first
    std::size_t m_leg = 0;
    std::vector<Coord> m_path;

    std::vector<DriveLog> m_drives;
    std::vector<ChargeLog> m_charges;
    std::vector<CarNote> m_notes;
};

// Miles between two points on the earth.
double milesBetween(Coord a, Coord b);
