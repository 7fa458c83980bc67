/*
 * Draws the window's plain texts and cards in the theme's colours, looking the palette up when a
 * colour is needed. A text keeps its colour in its QPalette and sets it again when its tone, its
 * theme or its parent changes; a card holds no colour and reads the theme at each paint.
 */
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

int Text::heightForWidth(int width) const
{
    // While a window settles, its layouts ask a wrapped text for its height at the same few
    // widths again and again, and each answer lays the whole text out.
    LaidFor now { text(), font(), wordWrap(), margin(), indent(), contentsMargins() };
    // A change in anything that shapes the layout drops the stored heights, so a stale one is not
    // returned; otherwise up to four widths are kept and a fifth pushes out the oldest.
    if (!(now == m_laidFor)) {
        m_laidFor = std::move(now);
        m_laid.clear();
    }
    for (const Laid& laid : std::as_const(m_laid)) {
        if (laid.width == width)
            return laid.height;
    }
    const int height = QLabel::heightForWidth(width);
    if (m_laid.size() == 4)
        m_laid.removeFirst();
    m_laid.append({ width, height });
    return height;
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
    // The pen is 1 wide and centred on the path, so the inset of 0.5 keeps the hairline inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Metrics::radiusCard, Metrics::radiusCard);
    p.fillPath(shape, c.surface);
    p.setPen(QPen(c.hairline, 1));
    p.drawPath(shape);
}

void AppStyle::applyPalette(QWidget* root)
{
    Theme::applyToQtPalette(root);
}
