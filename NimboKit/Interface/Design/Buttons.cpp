/*
 * Draws push buttons in two styles and animates the press. Pressing and releasing start an
 * animation between 0 and 1; each step stores the held amount and asks for a repaint. Painting
 * combines that amount with the theme's colours and the enabled state into a look, which the
 * drawing routine then applies. A separate helper totals the counts published by the buttons
 * inside a container.
 */
#include "Buttons.h"

#include "Metrics.h"
#include "Motion.h"
#include "Palette.h"
#include "Theme.h"
#include "Type.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
        static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
        static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
        static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Keeps the hue and drops only the alpha, so the ghost fill fades in as one colour.
// Qt::transparent is black with zero alpha and would darken the blend midway.
QColor clearOf(const QColor& c)
{
    QColor clear = c;
    clear.setAlpha(0);
    return clear;
}

constexpr double disabledOpacity = 0.4;
constexpr double pressedScale = 0.97;
} // namespace

// The button shrinks with the held amount: at 0.5 the scale is 1 - 0.03 * 0.5 = 0.985.
ButtonLook FilledButtonStyle::look(const PaletteColors& c, double pressed, bool enabled)
{
    ButtonLook l;
    l.label = c.onAccent;
    l.fill = mix(c.accent, c.accentPressed, pressed);
    l.border = Qt::transparent;
    l.scale = 1 + (pressedScale - 1) * pressed;
    l.opacity = enabled ? 1 : disabledOpacity;
    return l;
}

ButtonLook GhostButtonStyle::look(const PaletteColors& c, double pressed, bool enabled)
{
    ButtonLook l;
    l.label = c.text;
    l.fill = mix(clearOf(c.raised), c.raised, pressed);
    l.border = c.hairline;
    l.opacity = enabled ? 1 : disabledOpacity;
    return l;
}

NimboButton::NimboButton(const QString& text, ButtonStyle style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(text);
    setFont(Type::font(TypeToken::button));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The animation is a member, destroyed before the base class deletes its children, and it
    // leaves the child list on destruction, so parenting it causes no double delete.
    m_animation.setParent(this);
    m_animation.setObjectName(QStringLiteral("press"));
    m_animation.setEasingCurve(Animation::nimboEasing());
    // Qt takes milliseconds, hence the factor of 1000.
    m_animation.setDuration(static_cast<int>(Animation::nimbo().settlingDuration() * 1000));
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_pressed = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePressed(false); });
}

// Starts from the current amount, so a release at 0.4 eases back from 0.4 instead of jumping to 1
// first.
void NimboButton::animatePressed(bool down)
{
    m_animation.stop();
    m_animation.setStartValue(m_pressed);
    m_animation.setEndValue(down ? 1.0 : 0.0);
    m_animation.start();
}

ButtonLook NimboButton::look() const
{
    // Looked up on each call, so a new palette shows at the next paint without any cache to clear.
    const PaletteColors& c = Theme::of(this).c();
    // A disabled button never shows as held.
    const double pressed = isEnabled() ? m_pressed : 0;
    return m_style == ButtonStyle::filled ? FilledButtonStyle::look(c, pressed, isEnabled())
                                          : GhostButtonStyle::look(c, pressed, isEnabled());
}

QSize NimboButton::sizeHint() const
{
    const QFontMetricsF m(font());
    const double w = m.horizontalAdvance(text()) + 2 * horizontalPadding;
    // Both dimensions are rounded up, as truncating could clip the text; the fixed size policy
    // makes this hint the size layouts use.
    const double h = std::max(minimumHeight, m.height());
    return { static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)) };
}

void NimboButton::paint(QPainter& p, const QRectF& rect, const QString& text, const ButtonLook& look)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Multiplied into the painter's own opacity, so a fade set by the caller still holds.
    p.setOpacity(p.opacity() * look.opacity);
    const QPointF centre = rect.center();
    // Moving the centre to the origin before scaling, and back afterwards, makes the button shrink
    // about its middle rather than towards the painter's origin.
    p.translate(centre);
    p.scale(look.scale, look.scale);
    p.translate(-centre);

    QPainterPath shape;
    shape.addRoundedRect(rect, Metrics::radiusButton, Metrics::radiusButton);
    if (look.fill.alpha() > 0)
        p.fillPath(shape, look.fill);
    if (look.border.alpha() > 0) {
        // Inset by half the stroke so the border lies inside the shape.
        const double inset = borderWidth / 2;
        const double r = Metrics::radiusButton - inset;
        p.setPen(QPen(look.border, borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), r, r);
    }
    p.setPen(look.label);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

void NimboButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    paint(p, QRectF(rect()), text(), look());
    // Drawn after paint() has restored the painter, so neither the press scale nor the disabled
    // opacity affects the ring.
    if (hasFocus() && m_keyboardFocus) {
        // Keyboard users see where they are: a ring in the text colour just inside the edge.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::of(this).c().text, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), Metrics::radiusButton - 1, Metrics::radiusButton - 1);
    }
}

// Recomputed each time focus arrives: a mouse click, or any reason other than the three listed,
// clears the flag and hides the ring.
void NimboButton::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason r = event->reason();
    m_keyboardFocus = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

// The search is recursive, so buttons in nested widgets count, but the container itself does not.
// A null container gives the default value.
int ButtonCountKey::of(const QWidget* container)
{
    int total = defaultValue;
    if (!container)
        return total;
    for (const NimboButton* b : container->findChildren<NimboButton*>())
        total = reduce(total, b->publishedButtonCount());
    return total;
}

#include "moc_Buttons.cpp"
