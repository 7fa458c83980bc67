#include "NimboRing.h"

#include "RingPainter.h"

#include "Design/Blur.h"
#include "Design/ReduceMotion.h"
#include "Design/Theme.h"

#include <QPainter>

#include <cmath>

NimboRing::NimboRing(Mood mood, double level, int pulse, double lineWidth, QWidget* parent)
    : QWidget(parent)
    , m_animator(mood, level, pulse, ReduceMotion::instance().enabled())
    , m_lineWidth(lineWidth)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tickIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &NimboRing::tick);
    const int margin = overflow(lineWidth);
    setContentsMargins(margin, margin, margin, margin);
    connect(&ReduceMotion::instance(), &ReduceMotion::changed, this, [this] {
        m_animator.setReduceMotion(effectiveReduceMotion(), m_clock());
        changed();
    });
    changed();
}

void NimboRing::setMood(Mood mood)
{
    m_animator.setMood(mood, m_clock());
    changed();
}

void NimboRing::setLevel(double level)
{
    m_animator.setLevel(level, m_clock());
    changed();
}

void NimboRing::setPulse(int pulse)
{
    m_animator.setPulse(pulse, m_clock());
    changed();
}

void NimboRing::setLineWidth(double lineWidth)
{
    m_lineWidth = lineWidth;
    const int margin = overflow(lineWidth);
    setContentsMargins(margin, margin, margin, margin);
    update();
}

int NimboRing::overflow(double lineWidth)
{
    // Half the stroke plus three deviations of the glow's blur.
    return static_cast<int>(std::ceil(lineWidth / 2 + 3 * Blur::sigmaForRadius(1.6 * lineWidth)));
}

QSize NimboRing::sizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(128, 128).grownBy(m);
}

void NimboRing::setReduceMotion(std::optional<bool> on)
{
    m_reduceMotion = on;
    m_animator.setReduceMotion(effectiveReduceMotion(), m_clock());
    changed();
}

void NimboRing::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    tick();
}

void NimboRing::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(systemNow);
    changed();
}

bool NimboRing::effectiveReduceMotion() const
{
    return m_reduceMotion.value_or(ReduceMotion::instance().enabled());
}

void NimboRing::changed()
{
    setAccessibleName(ringAccessibilityLabel(m_animator.level(), m_animator.mood()));
    tick();
}

void NimboRing::tick()
{
    update();
    if (!m_paused && m_animator.isAnimating(m_clock())) {
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

void NimboRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    RingPainter::paint(p, QRectF(contentsRect()), m_lineWidth, m_animator.frame(m_clock()), Theme::of(this).c());
}

#include "moc_NimboRing.cpp"
