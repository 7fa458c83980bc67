#pragma once

#include "Foundation/Mood.h"

#include <QIcon>
#include <QImage>
#include <QString>

class QPainter;
class QRectF;

// The 18-point glyph of the battery ring for menus, trays and toolbars. It keeps its
// own colours (it is not a mask image) and is drawn fresh at every size it is asked for.
struct NimboGlyph {
    Mood mood = Mood::asleep;
    double level = 0;

    static constexpr double side = 18;

    // An icon that draws the glyph on demand at the requested size and pixel ratio.
    QIcon icon() const;
    // The glyph drawn into an 18 × 18 point image at this device pixel ratio.
    QImage image(double devicePixelRatio) const;
    // Draws the glyph into `rect` (18 points for the designed size).
    void paint(QPainter& painter, const QRectF& rect) const;
    // "Nimbo, Charging, 80 percent".
    QString accessibilityLabel() const;
    // The arc's sweep in degrees, clockwise from the top: at least 2 % of the circle.
    double sweepDegrees() const;
};
