#include "AppStyle.h"

#include "Design/Metrics.h"
#include "Design/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

Text::Text(const QString& text, const TypeSpec& type, Tone tone, QWidget* parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    setFont(Type::font(type));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    applyTheme();
}

void Text::setTone(Tone tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    applyTheme();
}

bool Text::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType() || event->type() == QEvent::ParentChange)
        applyTheme();
    return QLabel::event(event);
}

void Text::applyTheme()
{
    const PaletteColors& c = Theme::of(this).c();
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, m_tone == Tone::accent ? c.accent : m_tone == Tone::muted ? c.textMuted : c.text);
    setPalette(pal);
}

Card::Card(QWidget* parent)
    : QFrame(parent)
{
    const int pad = static_cast<int>(Metrics::unit * 4);
    setContentsMargins(pad, pad, pad, pad);
}

void Card::paintEvent(QPaintEvent*)
{
    const PaletteColors& c = Theme::of(this).c();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Metrics::radiusCard, Metrics::radiusCard);
    p.fillPath(shape, c.surface);
    p.setPen(QPen(c.hairline, 1));
    p.drawPath(shape);
}

void AppStyle::applyPalette(QWidget* root)
{
    Theme::applyToQtPalette(root);
}
