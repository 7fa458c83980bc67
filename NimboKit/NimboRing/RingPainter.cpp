#include "RingPainter.h"

#include "Design/Blur.h"
#include "Design/Palette.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
// The blurred arc is the costly part of a frame and changes only with the level, the
// size or the colour, so breathing and repaints reuse it.
struct GlowKey {
    int side;
    int lineWidth;
    int trim;
    int dpr;
    QRgb colour;
    bool operator==(const GlowKey&) const = default;
};
size_t qHash(const GlowKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.side, k.lineWidth, k.trim, k.dpr, k.colour);
}

struct Glow {
    QImage image;
    double margin; // how far the image reaches beyond the ring's square
};

Glow makeGlow(const RingGeometry& g, const QColor& colour, double dpr)
{
    const double sigma = Blur::sigmaForRadius(g.glowRadius());
    const double margin = g.lineWidth / 2 + 3 * sigma + 1;
    const QRectF rect = g.square.adjusted(-margin, -margin, margin, margin);
    QImage image((rect.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.translate(-rect.topLeft());
        p.setPen(QPen(colour, g.lineWidth, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(g.arcPath());
    }
    Blur::gaussian(image, sigma * dpr);
    return { image, margin };
}

const Glow& glowFor(const RingGeometry& g, const QColor& colour, double dpr)
{
    static QCache<GlowKey, Glow> cache(16);
    const GlowKey key { qRound(g.square.width() * 64), qRound(g.lineWidth * 64), qRound(g.trim * 100000),
        qRound(dpr * 64), colour.rgba() };
    if (Glow* hit = cache.object(key))
        return *hit;
    auto* glow = new Glow(makeGlow(g, colour, dpr));
    cache.insert(key, glow);
    return *glow;
}

void paintLayers(QPainter& p, const RingGeometry& g, const RingFrame& f, const PaletteColors& c, double dpr)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = g.center();
    p.translate(centre);
    p.scale(f.scale, f.scale);
    p.translate(-centre);

    p.setPen(QPen(c.hairline, g.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g.square);

    if (f.glowOpacity > 0) {
        const Glow& glow = glowFor(g, c.accent, dpr);
        const QRectF target = g.square.adjusted(-glow.margin, -glow.margin, glow.margin, glow.margin);
        p.save();
        p.setOpacity(p.opacity() * f.glowOpacity);
        p.drawImage(target, glow.image);
        p.restore();
    }

    p.setPen(QPen(c.accent, g.lineWidth, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(g.arcPath());

    if (f.pulseOpacity > 0) {
        p.save();
        p.setOpacity(p.opacity() * f.pulseOpacity);
        p.translate(centre);
        p.scale(f.pulseScale, f.pulseScale);
        p.translate(-centre);
        p.setPen(QPen(c.accent, 0.5 * g.lineWidth, Qt::SolidLine, Qt::FlatCap));
        p.drawEllipse(g.square);
        p.restore();
    }
}
} // namespace

void RingPainter::paint(
    QPainter& painter, const QRectF& bounds, double lineWidth, const RingFrame& frame, const PaletteColors& c)
{
    const RingGeometry g = RingGeometry::make(bounds, lineWidth, frame.level);
    if (g.square.isEmpty())
        return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    if (frame.opacity >= 1) {
        paintLayers(painter, g, frame, c, dpr);
    } else if (frame.opacity > 0) {
        // The ring fades as one picture: where the arc covers the track only the arc shows through.
        const double reach = g.radius() * (std::max(frame.pulseScale, 1.0) * std::max(frame.scale, 1.0) - 1)
            + g.lineWidth + 3 * Blur::sigmaForRadius(g.glowRadius()) + 2;
        const QRectF area = g.square.adjusted(-reach, -reach, reach, reach);
        QImage layer((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.translate(-area.topLeft());
            paintLayers(lp, g, frame, c, dpr);
        }
        painter.setOpacity(painter.opacity() * frame.opacity);
        painter.drawImage(area.topLeft(), layer);
    }
    painter.restore();
}
