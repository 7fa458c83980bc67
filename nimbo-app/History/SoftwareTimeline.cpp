/*
 * Paints one row per software version: a dot, the version and the day it was first seen, with a
 * line joining the dots. setEntries stores the list, rewrites the accessible description and asks
 * for a new layout and repaint; sizeHint, dotRect and paintEvent all work from rowHeight, so they
 * must stay in step. The entries are not sorted here: the last one is drawn as the newest.
 */
#include "SoftwareTimeline.h"

#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Design/Type.h"

#include <QPainter>

SoftwareTimeline::SoftwareTimeline(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Software versions"));
    setFont(Readout::font());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Needed here because setEntries returns early when an empty list meets the empty list it
    // starts with.
    setAccessibleDescription(QStringLiteral("No software versions in the log."));
}

void SoftwareTimeline::setEntries(std::vector<Entry> entries)
{
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    QStringList described;
    for (const Entry& e : m_entries)
        described << QStringLiteral("%1, first seen %2").arg(e.version, e.firstSeen);
    setAccessibleDescription(
        described.isEmpty() ? QStringLiteral("No software versions in the log.") : described.join(QStringLiteral("; ")));
    // The fixed height follows the number of entries, so the layout has to ask sizeHint again.
    updateGeometry();
    update();
}

// Centred in row i: with 28-pixel rows, dot 0 has its centre at y 14 and spans 9.5 to 18.5, and
// dot 1 has its centre at 42.
QRectF SoftwareTimeline::dotRect(int i) const
{
    constexpr double r = 4.5;
    const double y = rowHeight * (i + 0.5);
    return { Metrics::unit * 2 - r, y - r, 2 * r, 2 * r };
}

QSize SoftwareTimeline::sizeHint() const
{
    // At least one row, which holds the sentence for an empty list.
    return { 320, rowHeight * int(std::max<std::size_t>(m_entries.size(), 1)) };
}

void SoftwareTimeline::paintEvent(QPaintEvent*)
{
    const PaletteColors& c = Theme::of(this).c();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    const double textLeft = Metrics::unit * 6;
    if (m_entries.empty()) {
        p.setPen(c.textMuted);
        p.drawText(QRectF(0, 0, width(), rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("No software versions in the log."));
        return;
    }
    // Drawn before the dots, whose filled circles then cover it; one entry has nothing to join.
    if (m_entries.size() > 1) {
        p.setPen(QPen(c.hairline, 2));
        p.drawLine(dotRect(0).center(), dotRect(int(m_entries.size()) - 1).center());
    }
    const QFontMetricsF metrics(font());
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const bool newest = i == int(m_entries.size()) - 1;
        p.setPen(QPen(newest ? c.accent : c.textMuted, 2));
        p.setBrush(newest ? c.accent : c.surface);
        p.drawEllipse(dotRect(i));
        const QRectF row(textLeft, rowHeight * i, width() - textLeft, rowHeight);
        // The version is the car's text: long ones are cut rather than pushing the day away.
        const QString version
            = metrics.elidedText(m_entries[std::size_t(i)].version, Qt::ElideRight, row.width() * 0.6);
        p.setPen(c.text);
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, version);
        // The day starts after the width of the shortened version, so it follows the text as
        // drawn. In a row 300 wide the version gets at most 180.
        p.setPen(c.textMuted);
        p.drawText(row.adjusted(metrics.horizontalAdvance(version) + Metrics::unit * 3, 0, 0, 0),
            Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("first seen %1").arg(m_entries[std::size_t(i)].firstSeen));
    }
}
