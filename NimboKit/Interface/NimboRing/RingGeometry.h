#pragma once

#include "Foundation/Date.h"
#include "Foundation/Mood.h"

#include <QPointF>
#include <QRectF>

class QPainterPath;

// Where the ring's strokes lie, apart from how they are painted.
struct RingGeometry {
    QRectF square; // the circle's bounding square, centred in the offered space
    double lineWidth = 0;
    double trim = 0; // end of the arc as a fraction of the circle, from the top, clockwise

    static RingGeometry make(const QRectF& bounds, double lineWidth, double level);
    // The level clamped to 0.002...1 (a level of 0 still shows a dot); not a number counts as 0.
    static double trimFor(double level);

    QPointF center() const { return square.center(); }
    double radius() const { return square.width() / 2; }
    // The point of the circle at this fraction of a turn, 0 at the top, clockwise.
    QPointF pointAt(double fraction) const;
    QPainterPath circlePath() const;
    QPainterPath arcPath() const;
    // Blur radius of the arc's glow.
    double glowRadius() const { return 1.6 * lineWidth; }
};

// The values of one animation frame of the ring.
struct RingFrame {
    double level = 0; // the level shown, following the brand spring towards the set level
    double scale = 1; // breathing
    double glowOpacity = 0;
    // 1 while the car sleeps: the arc is drawn in the muted text colour instead of the
    // accent, which faded on the dark canvas would be too dark to read.
    double sleep = 0;
    double pulseScale = 1;
    double pulseOpacity = 0;
};

// How the mood shows, frame by frame.
namespace RingMotion {
bool breathes(Mood mood, bool reduceMotion);
// Breathing period in seconds: 4 s while charging, 1.6 s when the car needs the owner.
double breathePeriod(Mood mood);
// 0...1 from absolute time, so every ring on screen breathes in step.
double phase(Date at, double period);
double breathingScale(double phase);
double glowOpacity(Mood mood, double phase);
double sleep(Mood mood);
// The ring at rest in this mood: what it shows when it does not breathe.
RingFrame still(Mood mood, double level);
} // namespace RingMotion

// "Battery 83 percent, Needs you".
QString ringAccessibilityLabel(double level, Mood mood);
// level × 100 as a whole number, truncated; 0.29 gives 29 in spite of binary rounding.
long long wholePercent(double level);
