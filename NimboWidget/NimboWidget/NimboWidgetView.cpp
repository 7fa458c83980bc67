#include "NimboWidgetView.h"

#include "Design/NimboFonts.h"
#include "Design/Readout.h"
#include "Design/Type.h"
#include "NimboRing/RingPainter.h"

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace NimboWidget {

namespace {
// Entries come and go, but their texts repeat (the same battery number, mood line and
// details at every refresh): shaping is kept per text and font rather than redone. The
// font itself is the key; its text form (`QFont::key`) costs more than the lookups it saves.
struct TextKey {
    QString text;
    QFont font;
    double width = 0; // the box, for a text that may be cut
    QRgb colour = 0; // for a text kept as an image, with where it falls on the device pixels
    double dpr = 0;
    double dx = 0;
    double dy = 0;
    friend bool operator==(const TextKey&, const TextKey&) = default;
};

size_t qHash(const TextKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.font, k.width, k.colour, k.dpr, k.dx, k.dy);
}

QSizeF measure(const QString& text, const QFont& font)
{
    static QCache<TextKey, QSizeF> cache(64);
    const TextKey key { text, font };
    if (const QSizeF* hit = cache.object(key))
        return *hit;
    const QFontMetricsF m(font);
    const QSizeF size(m.horizontalAdvance(text), m.height());
    cache.insert(key, new QSizeF(size));
    return size;
}

PlacedText measured(const QString& text, const QFont& font, const QColor& colour)
{
    return { text, font, colour, QRectF(QPointF(0, 0), measure(text, font)) };
}

// A line too long for its box is cut with an ellipsis rather than drawn over its neighbours.
QStaticText staticText(const PlacedText& t)
{
    static QCache<TextKey, QStaticText> cache(64);
    const TextKey key { t.text, t.font, t.box.width() };
    if (const QStaticText* hit = cache.object(key))
        return *hit;
    const QString shown = measure(t.text, t.font).width() > t.box.width() + 0.5
        ? QFontMetricsF(t.font).elidedText(t.text, Qt::ElideRight, t.box.width())
        : t.text;
    QStaticText s(shown);
    s.setTextFormat(Qt::PlainText);
    s.setPerformanceHint(QStaticText::AggressiveCaching);
    cache.insert(key, new QStaticText(s));
    return s;
}

// The raster engine draws glyphs past about 64 device pixels as outlines, on every paint,
// which made the battery number most of a repaint. Such a text is drawn once into an
// image, aligned to device pixels like the ring's layer, and copied afterwards.
constexpr double outlineGlyphPixels = 64;

void drawText(QPainter& p, const PlacedText& t, const QStaticText& s)
{
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double pixels = (t.font.pixelSize() > 0 ? t.font.pixelSize() : t.font.pointSizeF()) * dpr;
    if (pixels < outlineGlyphPixels || p.worldTransform().type() > QTransform::TxTranslate) {
        p.setFont(t.font);
        p.setPen(t.colour);
        p.drawStaticText(t.box.topLeft(), s);
        return;
    }
    const double pad = std::ceil(t.box.height() / 4);
    const QPointF corner = t.box.topLeft() - QPointF(pad, pad);
    const QPointF device = p.worldTransform().map(corner) * dpr;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const QPointF fraction = (device - whole) / dpr;
    const TextKey key { s.text(), t.font, 0, t.colour.rgba(), dpr, fraction.x(), fraction.y() };
    static QCache<TextKey, QImage> cache(8);
    const QImage* image = cache.object(key);
    if (!image) {
        const QSizeF size = t.box.size() + QSizeF(2 * pad + 1, 2 * pad + 1);
        auto* drawn = new QImage((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        drawn->setDevicePixelRatio(dpr);
        drawn->fill(Qt::transparent);
        QPainter ip(drawn);
        ip.setRenderHints(p.renderHints());
        ip.setFont(t.font);
        ip.setPen(t.colour);
        ip.drawStaticText(fraction + QPointF(pad, pad), s);
        ip.end();
        cache.insert(key, drawn);
        image = drawn;
    }
    p.save();
    p.setWorldTransform(QTransform());
    p.drawImage(whole / dpr, *image);
    p.restore();
}
} // namespace

NimboWidgetView::NimboWidgetView(Family family, Entry entry, PaletteColors c, Date now)
    : m_family(family)
    , m_entry(std::move(entry))
    , m_c(std::move(c))
    , m_content(NimboWidget::content(m_entry, family, now))
{
}

QSizeF NimboWidgetView::familySize(Family family)
{
    return family == Family::small ? QSizeF(170, 170) : QSizeF(364, 170);
}

WidgetLayout NimboWidgetView::layout(QSizeF size) const
{
    const bool small = m_family == Family::small;
    WidgetLayout l;
    l.size = size;
    l.content
        = QRectF(QPointF(0, 0), size).adjusted(containerMargin, containerMargin, -containerMargin, -containerMargin);
    l.lineWidth = small ? 8 : 9;

    // The ring block is the more constrained child of the row, so it takes its width first.
    const double blockWidth = small ? l.content.width() : std::min(maxMediumRingWidth, l.content.width());
    l.ringBlock = QRectF(l.content.left(), l.content.top(), blockWidth, l.content.height());
    l.ring = l.ringBlock;

    l.number = measured(m_content.batteryNumber, Type::font(TypeToken::appNumber, small ? 46 : 52), m_c.text);
    l.moodLine = measured(
        m_content.moodLine, Type::font(TypeToken::readout, 9), m_content.moodLineIsAlert ? m_c.accent : m_c.textMuted);
    const double stackHeight = l.number.box.height() + l.moodLine.box.height();
    const double stackTop = l.ringBlock.center().y() - stackHeight / 2;
    for (PlacedText* t : { &l.number, &l.moodLine }) {
        const double width = std::min(t->box.width(), l.ringBlock.width());
        t->box = QRectF(l.ringBlock.center().x() - width / 2, 0, width, t->box.height());
    }
    l.number.box.moveTop(stackTop);
    l.moodLine.box.moveTop(stackTop + l.number.box.height());

    if (small)
        return l;

    const double columnLeft = l.ringBlock.right() + spacing;
    const double columnWidth = std::max(0.0, l.content.right() - columnLeft);
    double height = 0;
    for (const DetailLine& line : m_content.details) {
        PlacedText t;
        switch (line.kind) {
        case DetailLine::Kind::title:
            t = measured(line.text, Type::font(TypeToken::appDisplay, 22), m_c.text);
            break;
        case DetailLine::Kind::quiet:
            t = measured(line.text.toUpper(), Readout::font(), m_c.textMuted);
            break;
        case DetailLine::Kind::accent:
            t = measured(line.text.toUpper(), Readout::font(), m_c.accent);
            break;
        case DetailLine::Kind::plain:
            t = measured(line.text.toUpper(), Readout::font(), m_c.textMuted);
            break;
        }
        t.box.setWidth(std::min(t.box.width(), columnWidth));
        height += (l.details.empty() ? 0 : detailSpacing) + t.box.height();
        l.details.push_back(std::move(t));
    }
    double y = l.content.center().y() - height / 2;
    double widest = 0;
    for (PlacedText& t : l.details) {
        t.box.moveTopLeft(QPointF(columnLeft, y));
        y += t.box.height() + detailSpacing;
        widest = std::max(widest, t.box.width());
    }
    l.detailColumn = QRectF(columnLeft, l.content.center().y() - height / 2, widest, height);
    return l;
}

const NimboWidgetView::Prepared& NimboWidgetView::prepared(QSizeF size) const
{
    if (!m_prepared || m_prepared->size != size) {
        Prepared p { size, layout(size), {} };
        p.texts.push_back(staticText(p.layout.number));
        p.texts.push_back(staticText(p.layout.moodLine));
        for (const PlacedText& t : p.layout.details)
            p.texts.push_back(staticText(t));
        m_prepared = std::move(p);
    }
    return *m_prepared;
}

void NimboWidgetView::paint(QPainter& p, QSizeF size) const
{
    const Prepared& prep = prepared(size);
    const WidgetLayout& l = prep.layout;
    p.save();
    p.fillRect(QRectF(QPointF(0, 0), size), m_c.canvas);
    RingPainter::paint(p, l.ring, l.lineWidth, RingMotion::still(m_content.ringMood, m_content.ringLevel), m_c);
    p.setRenderHint(QPainter::TextAntialiasing);
    std::vector<const PlacedText*> placed { &l.number, &l.moodLine };
    for (const PlacedText& t : l.details)
        placed.push_back(&t);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (placed[i]->text.isEmpty())
            continue;
        drawText(p, *placed[i], prep.texts[i]);
    }
    p.restore();
}

QImage NimboWidgetView::render(double devicePixelRatio) const
{
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const QSizeF size = familySize(m_family);
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainter p(&image);
    paint(p, size);
    return image;
}

void registerWidgetFonts()
{
    NimboFonts::registerIn(QStringLiteral(":/NimboWidget"));
}

} // namespace NimboWidget
