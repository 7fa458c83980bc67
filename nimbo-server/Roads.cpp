#include "Roads.h"

#include <cmath>
#include <numbers>

namespace Roads {
namespace {

constexpr double milesPerDegreeLat = 69.0;
constexpr double block = 0.5; // miles between streets
constexpr double avenueEvery = 2.0; // miles between avenues
constexpr double highwayNorth = -3.0; // the highway runs east-west, south of home
constexpr double streetMph = 25, avenueMph = 40, highwayMph = 65;

// Miles east and north of home.
struct Point {
    double east = 0;
    double north = 0;
};

double milesPerDegreeLon(Coord home)
{
    return milesPerDegreeLat * std::cos(home.lat * std::numbers::pi / 180);
}

Point local(Coord home, Coord c)
{
    return { (c.lon - home.lon) * milesPerDegreeLon(home), (c.lat - home.lat) * milesPerDegreeLat };
}

Coord global(Coord home, Point p)
{
    return { home.lat + p.north / milesPerDegreeLat, home.lon + p.east / milesPerDegreeLon(home) };
}

double snap(double v, double step)
{
    return std::round(v / step) * step;
}

bool onAvenue(double v)
{
    return std::fabs(v - snap(v, avenueEvery)) < 1e-9;
}

// The speed of the road that runs east-west at `north`.
double eastWestMph(double north)
{
    if (std::fabs(north - highwayNorth) < 1e-9)
        return highwayMph;
    return onAvenue(north) ? avenueMph : streetMph;
}

double northSouthMph(double east)
{
    return onAvenue(east) ? avenueMph : streetMph;
}

} // namespace

std::vector<Leg> route(Coord home, Coord from, Coord to)
{
    const Point a = local(home, from), b = local(home, to);
    const Point start { snap(a.east, block), snap(a.north, block) };
    const Point end { snap(b.east, block), snap(b.north, block) };
    std::vector<Leg> legs;
    Point at = start;
    const auto go = [&](Point p, double mph) {
        if (std::fabs(p.east - at.east) < 1e-9 && std::fabs(p.north - at.north) < 1e-9)
            return;
        legs.push_back({ global(home, p), mph });
        at = p;
    };
    if (std::fabs(a.east - start.east) > 1e-9 || std::fabs(a.north - start.north) > 1e-9)
        legs.push_back({ global(home, start), streetMph });
    // The road east or west: the highway for a long way across, else the nearest avenue
    // between the two ends, else the street one is on.
    const double across = std::fabs(end.east - start.east);
    double row = start.north;
    if (across >= 4)
        row = highwayNorth;
    else if (across >= 1)
        row = snap((start.north + end.north) / 2, avenueEvery);
    go({ start.east, row }, northSouthMph(start.east));
    go({ end.east, row }, eastWestMph(row));
    go(end, northSouthMph(end.east));
    if (std::fabs(b.east - end.east) > 1e-9 || std::fabs(b.north - end.north) > 1e-9)
        legs.push_back({ to, streetMph });
    return legs;
}

Coord corner(Coord home, double miles, double heading)
{
    // Split the distance between the two directions by the heading, as streets do.
    const double c = std::cos(heading), s = std::sin(heading);
    const double sum = std::fabs(c) + std::fabs(s);
    const Point p { snap(miles * s / sum, block), snap(miles * c / sum, block) };
    return global(home, p);
}

} // namespace Roads
