#pragma once

// moc 6.4 cannot parse the C++20 concepts behind these headers.
#ifndef Q_MOC_RUN
#include "RingAnimator.h"
#endif

#include <QTimer>
#include <QWidget>

#include <optional>

// The battery ring as a widget. The circle is inscribed in the contents rectangle; the
// default margins leave room for the half of the stroke, the glow and the pulse that
// reach beyond it, since a widget cannot paint outside itself. Colours come from the
// theme of the widget tree; reduce motion follows the desktop unless set on the ring.
class NimboRing : public QWidget {
    Q_OBJECT

public:
    NimboRing(Mood mood, double level, int pulse, double lineWidth, QWidget* parent = nullptr);

    Mood mood() const { return m_animator.mood(); }
    double level() const { return m_animator.level(); }
    int pulse() const { return m_animator.pulse(); }
    double lineWidth() const { return m_lineWidth; }

    void setMood(Mood mood);
    void setLevel(double level);
    void setPulse(int pulse);
    void setLineWidth(double lineWidth);
    // Overrides the desktop's setting; nullopt follows it again.
    void setReduceMotion(std::optional<bool> on);
    // Stops the animation clock while nobody can see the ring (its window hidden, another
    // page shown); the next frame after resuming is taken from the clock as usual.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // The time source of every frame; tests drive it by hand and call tick().
    void setClock(Clock clock);

    RingFrame currentFrame() const { return m_animator.frame(m_clock()); }
    // Whether the animation clock runs; it stops whenever no frame would change.
    bool isTicking() const { return m_timer.isActive(); }
    // Minimum interval of the animation clock: at most 30 frames a second.
    static constexpr int tickIntervalMs = 34;

    QSize sizeHint() const override;
    // How far the ring draws beyond its circle's square at this line width.
    static int overflow(double lineWidth);

public slots:
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();
    bool effectiveReduceMotion() const;

    RingAnimator m_animator;
    double m_lineWidth;
    std::optional<bool> m_reduceMotion;
    bool m_paused = false;
    Clock m_clock = systemNow;
    QTimer m_timer;
};
