#pragma once

#include <QLayout>
#include <QList>

// Cards in one column, or side by side in as many columns as the width allows, inside a
// readable maximum width centred in the space. Each card goes to the shortest column, so
// the columns end near each other; a wide card spans every column and starts below the
// cards before it. Hidden cards take no room.
class ColumnsLayout : public QLayout {
public:
    enum class Span { column, wide };

    explicit ColumnsLayout(QWidget* parent = nullptr);
    ~ColumnsLayout() override;

    void addCard(QWidget* card, Span span = Span::column);
    void insertCard(int index, QWidget* card, Span span = Span::column);
    // Columns are at least this wide (default Metrics::columnWidth); at most `most` of them.
    void setColumns(int minimumWidth, int most);
    // The cards' width at most (default Metrics::readableWidth), margins not counted.
    void setMaximumContentWidth(int width);
    // How many columns a content width of `width` holds.
    int columnsFor(int width) const;
    // Where the content lies inside `rect`: the readable width, centred.
    QRect contentRect(const QRect& rect) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    struct Entry {
        QLayoutItem* item;
        Span span;
    };
    // Lays the cards out in `rect` (placing them when `apply`); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<Entry> m_entries;
    int m_columnWidth;
    int m_mostColumns = 2;
    int m_maxWidth;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};
