#pragma once

#include "Foundation/Coord.h"

#include <vector>

// The simulated car's roads: a street grid around its home, every half mile, with an
// avenue every two miles and a highway three miles south. A trip follows the streets from
// corner to corner, so a route turns where roads meet and each leg has its road's speed.
namespace Roads {

struct Leg {
    Coord to; // the corner (or the destination) the leg ends at
    double mph = 0; // the road's usual speed
};

// The legs from `from` to `to`: to the nearest corner, out to the nearest avenue or the
// highway, along it, then down the streets to the end. Both ends within the map.
std::vector<Leg> route(Coord home, Coord from, Coord to);

// A corner roughly `miles` by road from home, toward `heading` (radians, 0 north).
Coord corner(Coord home, double miles, double heading);

} // namespace Roads
