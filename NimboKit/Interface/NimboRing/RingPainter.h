#pragma once

#include "RingGeometry.h"

struct PaletteColors;
class QPainter;

namespace RingPainter {
// Paints the ring for one frame into the square of `bounds`: track, glowing arc and
// pulse, scaled by the breathing and faded by the mood as a whole.
void paint(QPainter& painter, const QRectF& bounds, double lineWidth, const RingFrame& frame, const PaletteColors& c);
} // namespace RingPainter
