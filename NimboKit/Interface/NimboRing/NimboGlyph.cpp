#include "NimboGlyph.h"

#include "RingGeometry.h"

#include "Design/Palette.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {
// A tray's panel may be light or dark, and the panel's colour is not known to the icon:
// the track and the asleep arc take a grey that stands out at 3 : 1 from white, light
// grey, dark grey and black panels alike, where the desktop's text colour would vanish on
// some of them.
QColor neutral(double alpha)
{
    QColor c = Color::hex(0x84818C);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

class GlyphEngine final : public QIconEngine {
public:
    explicit GlyphEngine(NimboGlyph glyph)
        : m_glyph(glyph)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        m_glyph.paint(*painter, QRectF(rect));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // QIcon passes the size in device pixels here.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        m_glyph.paint(p, QRectF(QPointF(0, 0), QSizeF(size) / scale));
        return pixmap;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new GlyphEngine(m_glyph); }
    QString key() const override { return QStringLiteral("NimboGlyph"); }

private:
    NimboGlyph m_glyph;
};
} // namespace

double NimboGlyph::sweepDegrees() const
{
    const double l = std::isfinite(level) ? level : 0;
    return l < 1 ? 360 * std::max(l, 0.02) : 360;
}

void NimboGlyph::paint(QPainter& painter, const QRectF& rect) const
{
    // Drawn in the designed 18-point space, scaled to whatever rectangle is asked for.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / side, rect.height() / side);

    const QRectF square = QRectF(0, 0, side, side).adjusted(2.5, 2.5, -2.5, -2.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(neutral(0.45), 2.2));
    painter.drawEllipse(square);

    QPainterPath arc;
    arc.arcMoveTo(square, 90);
    arc.arcTo(square, 90, -sweepDegrees());
    const QColor accent = Color::hex(0xE10600);
    const bool asleep = mood == Mood::asleep;
    painter.setPen(QPen(asleep ? neutral(1) : accent, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(arc);

    if (mood == Mood::charging || mood == Mood::alert) {
        QRectF dot(0, 0, 4, 4);
        dot.moveCenter(square.center());
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(dot);
    }
    painter.restore();
}

QImage NimboGlyph::image(double devicePixelRatio) const
{
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int px = static_cast<int>(std::lround(side * dpr));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paint(p, QRectF(0, 0, side, side));
    return img;
}

QIcon NimboGlyph::icon() const
{
    return QIcon(new GlyphEngine(*this));
}

QString NimboGlyph::accessibilityLabel() const
{
    return QStringLiteral("Nimbo, ") + label(mood) + QStringLiteral(", ") + QString::number(wholePercent(level))
        + QStringLiteral(" percent");
}
