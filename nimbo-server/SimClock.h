#pragma once

#include "Foundation/Date.h"

// The simulation's time: the real clock run faster by a constant factor from a chosen
// start, plus whatever has been skipped on purpose.
class SimClock {
public:
    SimClock(Clock real, double speed, Date start)
        : m_real(std::move(real))
        , m_realStart(m_real())
        , m_start(start)
        , m_speed(speed)
    {
    }

    Date now() const { return m_start + ((m_real() - m_realStart) * m_speed + m_skipped); }
    double speed() const { return m_speed; }
    void skip(double seconds) { m_skipped += seconds; }

private:
    Clock m_real;
    Date m_realStart;
    Date m_start;
    double m_speed;
    double m_skipped = 0;
};
