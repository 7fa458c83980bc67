#pragma once

#include "Foundation/Coord.h"

#include <QPolygonF>
#include <QRectF>

#include <span>

class QPainter;
struct PaletteColors;

// A drive's route as a line in a small box, without a map under it: north up, the
// route's own shape kept (longitudes narrowed by the cosine of the latitude).
namespace RouteSketch {

// The route's points fitted and centred in `box`, `margin` kept free on every side.
// Points that are not on the Earth are left out, and so are points that land on the
// spot of the one before; empty when nothing is left.
QPolygonF fit(std::span<const Coord> route, const QRectF& box, double margin = 6);

// The route in the accent colour with a dot where it starts; nothing without points.
void paint(QPainter& p, const QRectF& box, std::span<const Coord> route, const PaletteColors& c);

} // namespace RouteSketch
