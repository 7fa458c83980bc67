/*
 * Plays a widget's entrance by taking over how it is drawn. The first draw() records the start
 * time and starts a timer; each tick() requests a repaint, and draw() renders the widget with the
 * opacity, offset and blur that at() gives for the time passed. Default Values are the state of
 * rest: once current() equals them, tick() stops the timer and disables the effect.
 */
#include "Rise.h"

#include "Blur.h"
#include "Motion.h"
#include "ReduceMotion.h"

#include <QPainter>
#include <QWidget>

namespace {
constexpr double hiddenBlur = 10;
constexpr double reducedDuration = 0.2;
} // namespace

double Rise::delay(int index)
{
    return index * MotionToken::riseStagger;
}

double Rise::duration(bool reduceMotion)
{
    return reduceMotion ? reducedDuration : MotionToken::riseDuration;
}

Rise::Values Rise::at(double elapsed, int index, bool reduceMotion)
{
    // Index 2 starts at 0.24 s and ends at 1.04 s, or 0.44 s with reduced motion. Outside that
    // span easeOut() returns exactly 0 or 1, which is why comparing with Values {} by equality
    // works at the end.
    const double e = Easing::easeOut((elapsed - delay(index)) / duration(reduceMotion));
    Values v;
    v.opacity = e;
    v.offsetY = reduceMotion ? 0 : MotionToken::riseDistance * (1 - e);
    v.blurRadius = reduceMotion ? 0 : hiddenBlur * (1 - e);
    return v;
}

Rise::Rise(int index, QObject* parent)
    : QGraphicsEffect(parent)
    , m_index(index)
{
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &Rise::tick);
}

Rise* Rise::apply(QWidget* widget, int index)
{
    auto* effect = new Rise(index, widget);
    // The widget takes ownership and deletes any effect it had, so applying again replays the
    // entrance.
    widget->setGraphicsEffect(effect);
    return effect;
}

bool Rise::playing(const QWidget* root)
{
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        const auto* rise = qobject_cast<const Rise*>(widget->graphicsEffect());
        if (rise && widget->isVisible() && rise->current() != Values {})
            return true;
    }
    return false;
}

bool Rise::reduceMotion() const
{
    return m_reduceMotion.value_or(ReduceMotion::instance().enabled());
}

Rise::Values Rise::current() const
{
    // A time far before the start gives the fully hidden look.
    if (!m_startedAt)
        return at(-1e9, m_index, reduceMotion());
    return at(m_clock() - *m_startedAt, m_index, reduceMotion());
}

void Rise::tick()
{
    update();
    if (current() == Values {}) {
        m_timer.stop();
        // Settled, the view paints as it would without the effect, and as cheaply.
        setEnabled(false);
    }
}

QRectF Rise::boundingRectFor(const QRectF& rect) const
{
    // Sized for the strongest blur and the full rise, so the bounds stay the same during the
    // animation. Only the bottom gets the rise distance, because the view starts below its place
    // and moves up.
    const double reach = 3 * Blur::sigmaForRadius(hiddenBlur) + 1;
    return rect.adjusted(-reach, -reach, reach, reach + MotionToken::riseDistance);
}

void Rise::draw(QPainter* painter)
{
    // Plays once: a view that hides and shows again stays in place.
    // The entrance starts with this frame, where the view is still transparent: nothing to
    // render or blur. Reading the clock again would put the frame a moment in.
    if (!m_startedAt) {
        m_startedAt = m_clock();
        m_timer.start();
        return;
    }
    const Values v = current();
    if (v == Values {}) {
        drawSource(painter);
        return;
    }
    if (v.opacity <= 0)
        return;
    QPoint offset;
    // The padding gives the pixmap the margins of boundingRectFor(), room for the blur to spread
    // past the widget's edges.
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    QImage image = source.toImage();
    // The image is in device pixels, so sigma is scaled too: 3 becomes 6 at a ratio of 2.
    Blur::gaussian(image, Blur::sigmaForRadius(v.blurRadius) * source.devicePixelRatio());
    painter->save();
    painter->setOpacity(painter->opacity() * v.opacity);
    painter->drawImage(QPointF(offset) + QPointF(0, v.offsetY), image);
    painter->restore();
}

#include "moc_Rise.cpp"
