#include "Geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double Geo::meters(Coord a, Coord b)
{
    constexpr double r = std::numbers::pi / 180;
    constexpr double diameter = 12'742'000;
    const double s1 = std::sin((b.lat - a.lat) * r * 0.5);
    const double s2 = std::sin((b.lon - a.lon) * r * 0.5);
    const double h = s1 * s1 + std::cos(a.lat * r) * std::cos(b.lat * r) * s2 * s2;
    // Rounding can push h a hair past 1 for points nearly opposite each other.
    return std::asin(std::min(1.0, std::sqrt(h))) * diameter;
}
