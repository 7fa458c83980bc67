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
    const PaletteColors& c = Theme::of(root).c();
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, c.canvas);
    pal.setColor(QPalette::WindowText, c.text);
    pal.setColor(QPalette::Base, c.surface);
    pal.setColor(QPalette::AlternateBase, c.raised);
    pal.setColor(QPalette::Text, c.text);
    pal.setColor(QPalette::Button, c.raised);
    pal.setColor(QPalette::ButtonText, c.text);
    pal.setColor(QPalette::Highlight, c.accent);
    pal.setColor(QPalette::HighlightedText, c.onAccent);
    pal.setColor(QPalette::PlaceholderText, c.textMuted);
    pal.setColor(QPalette::ToolTipBase, c.raised);
    pal.setColor(QPalette::ToolTipText, c.text);
    pal.setColor(QPalette::Mid, c.hairline);
    pal.setColor(QPalette::Dark, c.hairline);
    pal.setColor(QPalette::Light, c.raised);
    root->setPalette(pal);
}
