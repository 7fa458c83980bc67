/*
 * Turns time into animation progress: a damped spring in closed form, two Bézier easing curves,
 * and the brand spring wrapped as a QEasingCurve. The wrapper stretches the spring's settling
 * duration over 0 to 1, so it keeps the spring's real timing only in an animation that lasts that
 * long.
 */
#include "Motion.h"

#include <QEasingCurve>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

double Spring::value(double t) const
{
    // Written as a negation so that NaN also returns 0.
    if (!(t > 0))
        return 0;
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-6);
    const double zeta = std::clamp(dampingFraction, 0.0, 1.0);
    const double decay = std::exp(-zeta * omega * t);
    // Critical damping needs its own formula: omegaD would be 0 here, and the general one divides
    // by it.
    if (zeta >= 1)
        return 1 - decay * (1 + omega * t);
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - decay * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

double Spring::settlingDuration() const
{
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-6);
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    // The envelope exp(-zeta * omega * t) reaches 1/1000 at this time: about 0.55 s for response
    // 0.4 and damping 0.8. The floor of 0.05 on zeta keeps it finite without damping.
    return std::log(1000.0) / (zeta * omega);
}

namespace {
// The standard CSS-style timing curves, as cubic Béziers from (0, 0) to (1, 1).
QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
} // namespace

double Easing::easeOut(double x)
{
    static const QEasingCurve curve = bezier(0, 0, 0.58, 1);
    return x <= 0 ? 0 : x >= 1 ? 1 : curve.valueForProgress(x);
}

double Easing::easeInOut(double x)
{
    static const QEasingCurve curve = bezier(0.42, 0, 0.58, 1);
    return x <= 0 ? 0 : x >= 1 ? 1 : curve.valueForProgress(x);
}

const Spring& Animation::nimbo()
{
    static const Spring spring { MotionToken::springResponse, MotionToken::springDamping, 0 };
    return spring;
}

namespace {
qreal nimboProgress(qreal x)
{
    const Spring& s = Animation::nimbo();
    // The spring is still slightly off its target at the settling time, so the end is pinned to
    // exactly 1.
    return x >= 1 ? 1 : s.value(x * s.settlingDuration());
}
} // namespace

QEasingCurve Animation::nimboEasing()
{
    QEasingCurve curve;
    curve.setCustomType(nimboProgress);
    return curve;
}
