/*
 * Paints one line of upper-cased text, with its colour looked up at each paint so that a theme
 * change needs only a repaint.
 */
#include "Readout.h"

#include "Theme.h"
#include "Type.h"

#include <QPainter>

#include <cmath>

Readout::Readout(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    // The static font() of this class hides QWidget's, so the widget's own font is reached by
    // qualified calls throughout.
    QWidget::setFont(font());
    setAccessibleName(text);
}

QFont Readout::font()
{
    return Type::font(TypeToken::readout);
}

void Readout::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Readout::setColor(std::optional<QColor> colour)
{
    m_colour = colour;
    update();
}

QColor Readout::color() const
{
    return m_colour.value_or(Theme::of(this).c().textMuted);
}

QSize Readout::sizeHint() const
{
    const QFontMetricsF m(QWidget::font());
    // Rounded up so the last glyph is not clipped: an advance of 80.2 asks for 81.
    return { static_cast<int>(std::ceil(m.horizontalAdvance(shownText()))), static_cast<int>(std::ceil(m.height())) };
}

void Readout::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(QWidget::font());
    p.setPen(color());
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

#include "moc_Readout.cpp"
