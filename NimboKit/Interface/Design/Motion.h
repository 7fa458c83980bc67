#pragma once

class QEasingCurve;

// Durations in seconds.
namespace MotionToken {
inline constexpr double springResponse = 0.4;
inline constexpr double springDamping = 0.8;
inline constexpr double breathePeriod = 4.0;
inline constexpr double breatheMinOpacity = 0.45;
inline constexpr double breatheMaxOpacity = 1.0;
inline constexpr double breatheMinScale = 0.97;
inline constexpr double breatheMaxScale = 1.03;
inline constexpr double asleepOpacity = 0.28;
inline constexpr double pulseDuration = 0.9;
inline constexpr double pulseScale = 1.18;
inline constexpr double riseDuration = 0.8;
inline constexpr double riseStagger = 0.12;
inline constexpr double riseDistance = 28;
} // namespace MotionToken

// A critically or under-damped spring from rest at 0 towards 1, described the way
// designers give it: the period of the undamped oscillation and the damping fraction.
struct Spring {
    double response = MotionToken::springResponse;
    double dampingFraction = MotionToken::springDamping;
    double blendDuration = 0;

    // Progress at t seconds after the start; overshoots 1 a little when under-damped.
    double value(double t) const;
    // When the motion has settled to within a thousandth of the target.
    double settlingDuration() const;
};

// Progress curves of the brand's timed animations, each from 0 to 1 over [0, 1].
namespace Easing {
double easeOut(double x);
double easeInOut(double x);
} // namespace Easing

namespace Animation {
// The brand spring: response 0.4 s, damping 0.8, no blend. Built once and shared.
const Spring& nimbo();
// The brand spring as an easing curve over its settling duration, for QVariantAnimation.
QEasingCurve nimboEasing();
} // namespace Animation
