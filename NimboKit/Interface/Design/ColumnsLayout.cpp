/*
 * Measures and places cards with one routine: arrange() walks the entries in insertion order and
 * either only adds up heights (heightForWidth) or also sets geometries (setGeometry), so the two
 * can't disagree. contentRect() first narrows and centres the space, then columnsFor() picks the
 * column count from what is left. The height for the last width asked is cached, so each change to
 * the entries or limits has to end in invalidate().
 */
#include "ColumnsLayout.h"

#include "Metrics.h"

#include <QWidget>

#include <algorithm>

ColumnsLayout::ColumnsLayout(QWidget* parent)
    : QLayout(parent)
    , m_columnWidth(Metrics::columnWidth)
    , m_maxWidth(Metrics::readableWidth)
{
    setSpacing(static_cast<int>(Metrics::unit * 4));
}

// The layout owns its items but not the widgets they wrap; an item handed out by takeAt() has left
// the list and belongs to the caller.
ColumnsLayout::~ColumnsLayout()
{
    for (const Entry& e : std::as_const(m_entries))
        delete e.item;
}

void ColumnsLayout::addCard(QWidget* card, Span span)
{
    insertCard(static_cast<int>(m_entries.size()), card, span);
}

void ColumnsLayout::insertCard(int index, QWidget* card, Span span)
{
    // Gives the card the layout's parent widget as its parent; a bare QWidgetItem would not do
    // that.
    addChildWidget(card);
    m_entries.insert(std::clamp(index, 0, static_cast<int>(m_entries.size())), { new QWidgetItem(card), span });
    invalidate();
}

void ColumnsLayout::setColumns(int minimumWidth, int most)
{
    m_columnWidth = std::max(1, minimumWidth);
    m_mostColumns = std::max(1, most);
    invalidate();
}

void ColumnsLayout::setMaximumContentWidth(int width)
{
    m_maxWidth = std::max(1, width);
    invalidate();
}

int ColumnsLayout::columnsFor(int width) const
{
    // A column is never narrower than the widest card that has to fit in one.
    int column = m_columnWidth;
    // Wide cards are left out, as they never have to fit in one column.
    for (const Entry& e : m_entries)
        if (e.span == Span::column && !e.item->isEmpty())
            column = std::max(column, e.item->minimumSize().width());
    const int gap = spacing();
    // n columns need n - 1 gaps, so one gap is added to the width before dividing: with columns of
    // 380 and a gap of 16, 776 gives 792 / 396 = 2, while 775 gives 1. A width too small for one
    // column still gives 1.
    return std::clamp((width + gap) / (column + gap), 1, m_mostColumns);
}

QRect ColumnsLayout::contentRect(const QRect& rect) const
{
    const QRect inside = rect.marginsRemoved(contentsMargins());
    const int width = std::min(inside.width(), m_maxWidth);
    return { inside.x() + (inside.width() - width) / 2, inside.y(), width, inside.height() };
}

void ColumnsLayout::addItem(QLayoutItem* item)
{
    m_entries.push_back({ item, Span::column });
    invalidate();
}

int ColumnsLayout::count() const
{
    return static_cast<int>(m_entries.size());
}

QLayoutItem* ColumnsLayout::itemAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).item : nullptr;
}

QLayoutItem* ColumnsLayout::takeAt(int index)
{
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    QLayoutItem* item = m_entries.takeAt(index).item;
    invalidate();
    return item;
}

QSize ColumnsLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    // The preferred width is that of a single column, so the preferred height is the cards
    // stacked.
    const int width = std::min(m_maxWidth, m_columnWidth) + m.left() + m.right();
    return { width, heightForWidth(width) };
}

QSize ColumnsLayout::minimumSize() const
{
    // As narrow as the widest card allows; the height follows the width (heightForWidth).
    int width = 0;
    for (const Entry& e : m_entries)
        if (!e.item->isEmpty())
            width = std::max(width, e.item->minimumSize().width());
    const QMargins m = contentsMargins();
    return { width + m.left() + m.right(), m.top() + m.bottom() };
}

Qt::Orientations ColumnsLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

int ColumnsLayout::heightForWidth(int width) const
{
    if (width != m_cachedWidth) {
        m_cachedWidth = width;
        // The zero height is harmless: arrange() reads only the position and width of the content.
        m_cachedHeight = arrange(QRect(0, 0, width, 0), false);
    }
    return m_cachedHeight;
}

void ColumnsLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void ColumnsLayout::invalidate()
{
    m_cachedWidth = -1;
    QLayout::invalidate();
}

int ColumnsLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect content = contentRect(rect);
    const int gap = spacing();
    const int columns = columnsFor(content.width());
    const int columnWidth = std::max(0, (content.width() - (columns - 1) * gap) / columns);
    const auto heightAt = [](QLayoutItem* item, int width) {
        const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        return std::max(h, item->minimumSize().height());
    };
    // Where each column's next card starts.
    QList<int> bottoms(columns, content.y());
    // Example with two columns and a gap of 16: cards 100, 60 and 50 high go left at 0, right at
    // 0, then right at 76, as the columns then end at 116 and 76. On a tie the leftmost column
    // wins.
    for (const Entry& e : m_entries) {
        if (e.item->isEmpty())
            continue;
        if (e.span == Span::wide) {
            const int top = *std::max_element(bottoms.begin(), bottoms.end());
            const int h = heightAt(e.item, content.width());
            if (apply)
                e.item->setGeometry(QRect(content.x(), top, content.width(), h));
            // Levelling all columns keeps later cards from sliding up beside or above the wide
            // one.
            bottoms.fill(top + h + gap);
            continue;
        }
        const auto shortest = std::min_element(bottoms.begin(), bottoms.end());
        const int column = static_cast<int>(shortest - bottoms.begin());
        const int h = heightAt(e.item, columnWidth);
        if (apply)
            e.item->setGeometry(QRect(content.x() + column * (columnWidth + gap), *shortest, columnWidth, h));
        *shortest += h + gap;
    }
    // Each bottom includes the gap after its last card, which is taken off again below; with no
    // visible card that would be negative, hence the floor at 0.
    const int used = *std::max_element(bottoms.begin(), bottoms.end()) - content.y();
    const QMargins m = contentsMargins();
    return std::max(0, used - gap) + m.top() + m.bottom();
}
