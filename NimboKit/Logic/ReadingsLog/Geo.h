#pragma once

#include "Foundation/Coord.h"

// Distances on the Earth, as a sphere.
namespace Geo {

// A car within this many metres of home is at home.
inline constexpr double homeRadius = 150;

// Great-circle distance in metres (haversine).
double meters(Coord a, Coord b);

} // namespace Geo
