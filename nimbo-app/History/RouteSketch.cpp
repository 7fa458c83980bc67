#include "RouteSketch.h"

#include "Design/Palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

QPolygonF RouteSketch::fit(std::span<const Coord> route, const QRectF& box, double margin)
{
    std::vector<Coord> points;
    points.reserve(route.size());
    for (const Coord& c : route)
        if (std::isfinite(c.lat) && std::isfinite(c.lon) && std::fabs(c.lat) <= 90 && std::fabs(c.lon) <= 180)
            points.push_back(c);
    if (points.empty())
        return {};

    double south = 90, north = -90, west = 180, east = -180;
    for (const Coord& c : points) {
        south = std::min(south, c.lat);
        north = std::max(north, c.lat);
        west = std::min(west, c.lon);
        east = std::max(east, c.lon);
    }
    // A degree of longitude is shorter away from the equator.
    const double narrowing = std::cos((south + north) / 2 * std::numbers::pi / 180);
    const double width = (east - west) * narrowing, height = north - south;
    const QRectF inner = box.adjusted(margin, margin, -margin, -margin);
    // A route shorter than this is drawn at this size: a car that barely moved shows a
    // dot, not its position's jitter blown up to fill the box.
    constexpr double shortest = 0.0005; // degrees, about 50 m
    const double scale
        = std::min(inner.width() / std::max(width, shortest), inner.height() / std::max(height, shortest));
    const QPointF centre = inner.center();
    const double midLon = (west + east) / 2, midLat = (south + north) / 2;

    QPolygonF out;
    out.reserve(qsizetype(points.size()));
    for (const Coord& c : points) {
        const QPointF at(centre.x() + (c.lon - midLon) * narrowing * scale, centre.y() - (c.lat - midLat) * scale);
        // A long route in a small box: most points share a pixel with the one before.
        if (!out.isEmpty()) {
            const QPointF step = at - out.last();
            if (step.x() * step.x() + step.y() * step.y() < 0.25)
                continue;
        }
        out.append(at);
    }
    return out;
}

void RouteSketch::paint(QPainter& p, const QRectF& box, std::span<const Coord> route, const PaletteColors& c)
{
    const QPolygonF line = fit(route, box);
    if (line.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(box);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (line.size() > 1)
        p.drawPolyline(line);
    p.setPen(Qt::NoPen);
    p.setBrush(line.size() > 1 ? c.text : c.accent);
    p.drawEllipse(line.first(), 3, 3);
    p.restore();
}
