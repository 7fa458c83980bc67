#pragma once

#include "Foundation/CarState.h"

// How often the relay reads a car that nobody is looking at. A data read keeps a car awake,
// so the relay reads often only while something happens (driving, charging), keeps reading a
// few minutes after it parks, then leaves it alone long enough to fall asleep: only the free
// state check, which never wakes it, until it is seen awake again.
namespace PollPolicy {
struct Seen {
    CarState reach = CarState::unknown;
    bool woke = false; // asleep or offline at the last check, online now
    bool driving = false;
    bool charging = false;
    double sinceActive = 1e9; // seconds since a read last showed driving or charging
    double sinceData = 1e9; // seconds since the last data read
};
struct Next {
    bool readData = false; // read the car's data now
    double inSeconds = 0; // then check again after this long
};

inline constexpr double drivingSeconds = 60; // a route point a minute
inline constexpr double chargingSeconds = 300; // under 1 % of charge at home
inline constexpr double settlingSeconds = 180; // reads after parking, while things settle
inline constexpr double settleWindow = 600; // how long after driving or charging that lasts
inline constexpr double idleDataSeconds = 3600; // one read an hour while a parked car stays awake
inline constexpr double checkSeconds = 300; // the free state check

inline Next next(const Seen& s)
{
    if (s.reach != CarState::online)
        return { false, checkSeconds };
    if (s.woke)
        return { true, settlingSeconds };
    if (s.driving)
        return { s.sinceData >= drivingSeconds - 1, drivingSeconds };
    if (s.charging)
        return { s.sinceData >= chargingSeconds - 1, chargingSeconds };
    if (s.sinceActive < settleWindow)
        return { s.sinceData >= settlingSeconds - 1, settlingSeconds };
    return { s.sinceData >= idleDataSeconds, checkSeconds };
}
} // namespace PollPolicy
