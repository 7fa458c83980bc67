#include "RingGeometry.h"

#include "Design/Motion.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

RingGeometry RingGeometry::make(const QRectF& bounds, double lineWidth, double level)
{
    const double side = std::max(0.0, std::min(bounds.width(), bounds.height()));
    RingGeometry g;
    g.square = QRectF(0, 0, side, side);
    g.square.moveCenter(bounds.center());
    g.lineWidth = lineWidth;
    g.trim = trimFor(level);
    return g;
}

double RingGeometry::trimFor(double level)
{
    if (!std::isfinite(level))
        level = 0;
    return std::clamp(level, 0.002, 1.0);
}

QPointF RingGeometry::pointAt(double fraction) const
{
    const double angle = 2 * std::numbers::pi * fraction;
    return center() + QPointF(radius() * std::sin(angle), -radius() * std::cos(angle));
}

QPainterPath RingGeometry::circlePath() const
{
    QPainterPath path;
    path.addEllipse(square);
    return path;
}

QPainterPath RingGeometry::arcPath() const
{
    QPainterPath path;
    path.arcMoveTo(square, 90);
    path.arcTo(square, 90, -360 * trim);
    return path;
}

bool RingMotion::breathes(Mood mood, bool reduceMotion)
{
    return !reduceMotion && (mood == Mood::charging || mood == Mood::alert);
}

double RingMotion::breathePeriod(Mood mood)
{
    return mood == Mood::alert ? 1.6 : MotionToken::breathePeriod;
}

double RingMotion::phase(Date at, double period)
{
    // fmod keeps the argument small: sin of 8e8 would lose the fraction of the period.
    const double cycles = std::fmod(at.secondsSinceReference / period, 1.0);
    return (std::sin(2 * std::numbers::pi * cycles) + 1) * 0.5;
}

double RingMotion::breathingScale(double phase)
{
    return MotionToken::breatheMinScale + (MotionToken::breatheMaxScale - MotionToken::breatheMinScale) * phase;
}

double RingMotion::glowOpacity(Mood mood, double phase)
{
    switch (mood) {
    case Mood::asleep:
        return 0;
    case Mood::parked:
    case Mood::driving:
        return 0.2;
    case Mood::charging:
    case Mood::alert:
        return 0.25 + 0.45 * phase;
    }
    return 0;
}

double RingMotion::sleep(Mood mood)
{
    return mood == Mood::asleep ? 1.0 : 0.0;
}

RingFrame RingMotion::still(Mood mood, double level)
{
    RingFrame f;
    f.level = level;
    f.glowOpacity = glowOpacity(mood, 1);
    f.sleep = sleep(mood);
    return f;
}

long long wholePercent(double level)
{
    const double percent = level * 100;
    if (!std::isfinite(percent) || std::abs(percent) > 1e15)
        return 0;
    // Round away the last bits of binary error before truncating.
    return static_cast<long long>(std::trunc(std::round(percent * 1e6) / 1e6));
}

QString ringAccessibilityLabel(double level, Mood mood)
{
    return QStringLiteral("Battery ") + QString::number(wholePercent(level)) + QStringLiteral(" percent, ")
        + label(mood);
}
