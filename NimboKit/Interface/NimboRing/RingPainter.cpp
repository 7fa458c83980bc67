#include "RingPainter.h"

#include "Design/Blur.h"
#include "Design/Palette.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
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

QColor mix(const QColor& a, const QColor& b, double t)
{
    const auto at = [t](int x, int y) { return qRound(x + (y - x) * t); };
    return QColor(at(a.red(), b.red()), at(a.green(), b.green()), at(a.blue(), b.blue()));
}

QColor arcColour(const RingFrame& f, const PaletteColors& c)
{
    return mix(c.accent, c.textMuted, std::clamp(f.sleep, 0.0, 1.0));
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

    p.setPen(QPen(arcColour(f, c), g.lineWidth, Qt::SolidLine, Qt::RoundCap));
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

namespace {
// A ring at rest (no breathing, no pulse) is the same picture on every repaint of the
// same entry, and painting it (two wide antialiased strokes and the glow) costs far more
// than copying it: it is kept, aligned to device pixels, for the next paint.
struct LayerKey {
    QRectF deviceArea; // where the layer lands on the device, fractions included
    int lineWidth;
    int trim;
    int glow;
    QRgb hairline;
    QRgb arc;
    int dpr;
    bool operator==(const LayerKey&) const = default;
};
size_t qHash(const LayerKey& k, size_t seed = 0)
{
    return qHashMulti(seed, qRound(k.deviceArea.x() * 64), qRound(k.deviceArea.y() * 64),
        qRound(k.deviceArea.width() * 64), k.lineWidth, k.trim, k.glow, k.hairline, k.arc, k.dpr);
}

// The picture of all three layers in `area`, at the device's pixel ratio, shifted by the
// fraction of a pixel where `area` starts on the device.
QImage paintLayer(
    const RingGeometry& g, const RingFrame& f, const PaletteColors& c, const QRectF& area, double dpr, QPointF fraction)
{
    const QSize pixels = (area.size() * dpr).toSize() + QSize(2, 2);
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.translate(fraction);
        lp.scale(dpr, dpr);
        lp.translate(-area.topLeft());
        paintLayers(lp, g, f, c, dpr);
    }
    layer.setDevicePixelRatio(dpr);
    return layer;
}
} // namespace

void RingPainter::paint(
    QPainter& painter, const QRectF& bounds, double lineWidth, const RingFrame& frame, const PaletteColors& c)
{
    const RingGeometry g = RingGeometry::make(bounds, lineWidth, frame.level);
    if (g.square.isEmpty())
        return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool still = frame.scale == 1 && frame.pulseOpacity <= 0;
    const bool plainTransform = painter.worldTransform().type() <= QTransform::TxTranslate;
    painter.save();
    if (!(still && plainTransform)) {
        paintLayers(painter, g, frame, c, dpr);
        painter.restore();
        return;
    }
    const double reach = g.lineWidth + 3 * Blur::sigmaForRadius(g.glowRadius()) + 2;
    const QRectF area = g.square.adjusted(-reach, -reach, reach, reach);
    // Device pixels of the layer's corner, split into whole pixels and the fraction.
    const QPointF device = painter.worldTransform().map(area.topLeft()) * dpr;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const QPointF fraction = device - whole;
    const LayerKey key { QRectF(device, area.size() * dpr), qRound(g.lineWidth * 64), qRound(g.trim * 100000),
        qRound(frame.glowOpacity * 10000), c.hairline.rgba(), arcColour(frame, c).rgba(), qRound(dpr * 64) };
    static QCache<LayerKey, QImage> cache(8);
    const QImage* layer = cache.object(key);
    QImage fresh;
    if (!layer) {
        fresh = paintLayer(g, frame, c, area, dpr, fraction);
        layer = &fresh;
        cache.insert(key, new QImage(fresh));
    }
    painter.setWorldTransform(QTransform());
    painter.drawImage(whole / dpr, *layer);
    painter.restore();
}
