#pragma once

#include "RingGeometry.h"

// The ring's animation state, driven by the times it is given rather than by a timer:
// the level spring, the mood transition, breathing and the pulse.
class RingAnimator {
public:
    RingAnimator(Mood mood, double level, int pulse, bool reduceMotion = false);

    Mood mood() const { return m_mood; }
    double level() const { return m_levelTo; }
    int pulse() const { return m_pulse; }
    bool reduceMotion() const { return m_reduceMotion; }

    void setLevel(double level, Date now);
    void setMood(Mood mood, Date now);
    // Plays one pulse when the counter changes.
    void setPulse(int pulse, Date now);
    void setReduceMotion(bool on, Date now);

    RingFrame frame(Date now) const;
    // Whether frames still change after now: breathing, or a transition under way.
    bool isAnimating(Date now) const;

    static constexpr double moodDuration = 0.6;
    static constexpr double reducedPulseDuration = 0.4;

private:
    double levelAt(Date now) const;
    double pulseScaleAt(Date now) const;
    double pulseOpacityAt(Date now) const;

    Mood m_mood;
    bool m_reduceMotion;
    int m_pulse;

    double m_levelFrom;
    double m_levelTo;
    Date m_levelStart { -1e18 };

    // The frame values the mood transition started from.
    double m_glowFrom = 0;
    double m_sleepFrom = 0;
    double m_scaleFrom = 1;
    Date m_moodStart { -1e18 };

    Date m_pulseStart { -1e18 };
    bool m_pulsed = false;
    bool m_pulseReduced = false;
    double m_pulseScaleHeld = 1; // the reduced pulse leaves the scale where it was
};
