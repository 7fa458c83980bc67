#include "RingAnimator.h"

#include "Design/Motion.h"

#include <cmath>

namespace {
double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0;
}
// Times are differences of second counts near 1e9, exact to about 1e-7 s: a microsecond
// short of the end is the end.
constexpr double epsilon = 1e-6;
bool running(double elapsed, double duration)
{
    return elapsed < duration - epsilon;
}
double progress(double elapsed, double duration)
{
    return running(elapsed, duration) ? elapsed / duration : 1;
}
} // namespace

RingAnimator::RingAnimator(Mood mood, double level, int pulse, bool reduceMotion)
    : m_mood(mood)
    , m_reduceMotion(reduceMotion)
    , m_pulse(pulse)
    , m_levelFrom(finiteOr0(level))
    , m_levelTo(finiteOr0(level))
{
}

void RingAnimator::setLevel(double level, Date now)
{
    level = finiteOr0(level);
    if (level == m_levelTo)
        return;
    m_levelFrom = levelAt(now);
    m_levelTo = level;
    m_levelStart = now;
}

void RingAnimator::setMood(Mood mood, Date now)
{
    if (mood == m_mood)
        return;
    const RingFrame current = frame(now);
    m_glowFrom = current.glowOpacity;
    m_sleepFrom = current.sleep;
    m_scaleFrom = current.scale;
    m_moodStart = now;
    m_mood = mood;
}

void RingAnimator::setPulse(int pulse, Date now)
{
    if (pulse == m_pulse)
        return;
    m_pulse = pulse;
    m_pulseScaleHeld = pulseScaleAt(now);
    m_pulseStart = now;
    m_pulsed = true;
    m_pulseReduced = m_reduceMotion;
}

void RingAnimator::setReduceMotion(bool on, Date now)
{
    if (on == m_reduceMotion)
        return;
    // Breathing stops or starts; ease into the new state as for a change of mood.
    const RingFrame current = frame(now);
    m_glowFrom = current.glowOpacity;
    m_sleepFrom = current.sleep;
    m_scaleFrom = current.scale;
    m_moodStart = now;
    m_reduceMotion = on;
}

double RingAnimator::levelAt(Date now) const
{
    const double t = now - m_levelStart;
    const Spring& spring = Animation::nimbo();
    if (!running(t, spring.settlingDuration()))
        return m_levelTo;
    return lerp(m_levelFrom, m_levelTo, spring.value(t));
}

double RingAnimator::pulseScaleAt(Date now) const
{
    if (!m_pulsed)
        return 1;
    const double t = now - m_pulseStart;
    if (m_pulseReduced)
        return m_pulseScaleHeld;
    return lerp(1, MotionToken::pulseScale, Easing::easeOut(progress(t, MotionToken::pulseDuration)));
}

double RingAnimator::pulseOpacityAt(Date now) const
{
    if (!m_pulsed)
        return 0;
    const double t = now - m_pulseStart;
    if (m_pulseReduced)
        return lerp(0.6, 0, Easing::easeOut(progress(t, reducedPulseDuration)));
    return lerp(0.9, 0, Easing::easeOut(progress(t, MotionToken::pulseDuration)));
}

RingFrame RingAnimator::frame(Date now) const
{
    const bool breathing = RingMotion::breathes(m_mood, m_reduceMotion);
    const double b = breathing ? RingMotion::phase(now, RingMotion::breathePeriod(m_mood)) : 1.0;

    RingFrame f;
    f.level = levelAt(now);
    f.scale = breathing ? RingMotion::breathingScale(b) : 1.0;
    f.glowOpacity = RingMotion::glowOpacity(m_mood, b);
    f.sleep = RingMotion::sleep(m_mood);

    if (running(now - m_moodStart, moodDuration)) {
        const double e = Easing::easeInOut((now - m_moodStart) / moodDuration);
        f.scale = lerp(m_scaleFrom, f.scale, e);
        f.glowOpacity = lerp(m_glowFrom, f.glowOpacity, e);
        f.sleep = lerp(m_sleepFrom, f.sleep, e);
    }
    f.pulseScale = pulseScaleAt(now);
    f.pulseOpacity = pulseOpacityAt(now);
    return f;
}

bool RingAnimator::isAnimating(Date now) const
{
    if (RingMotion::breathes(m_mood, m_reduceMotion))
        return true;
    if (running(now - m_levelStart, Animation::nimbo().settlingDuration()))
        return true;
    if (running(now - m_moodStart, moodDuration))
        return true;
    const double pulseLength = m_pulseReduced ? reducedPulseDuration : MotionToken::pulseDuration;
    return m_pulsed && running(now - m_pulseStart, pulseLength);
}
