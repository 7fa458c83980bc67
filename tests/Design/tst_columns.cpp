// Cards in columns: how many fit a width, where each card goes, and the readable width.
#include "Design/ColumnsLayout.h"

#include <QTest>
#include <QWidget>

namespace {
// A card of a fixed height and a minimum width.
QWidget* card(QWidget* parent, int height, int minimumWidth = 0)
{
    auto* w = new QWidget(parent);
    w->setMinimumSize(minimumWidth, height);
    w->setMaximumHeight(height);
    return w;
}
} // namespace

class TestColumns : public QObject {
    Q_OBJECT

private slots:
    void cardsGoToTheShortestColumn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("widestCard");
        QTest::addColumn<QList<int>>("xs"); // of the five cards, in order
        QTest::addColumn<int>("height");
        // Columns of at least 100, 10 apart, at most 2, within 400.
        QTest::newRow("one column") << 150 << 0 << QList<int> { 0, 0, 0, 0, 0 }
                                    << 50 + 10 + 30 + 10 + 80 + 10 + 40 + 10 + 20;
        // 50 left, 30 right; the wide 80 below both; then 40 left, 20 right.
        QTest::newRow("two columns") << 300 << 0 << QList<int> { 0, 155, 0, 0, 155 } << 50 + 10 + 80 + 10 + 40;
        // Wider than readable: the columns stay within 400, centred.
        QTest::newRow("readable width") << 1000 << 0 << QList<int> { 300, 505, 300, 300, 505 }
                                        << 50 + 10 + 80 + 10 + 40;
        // A card that needs 200 keeps to one column where two of 145 would fit.
        QTest::newRow("a wide minimum") << 300 << 200 << QList<int> { 0, 0, 0, 0, 0 }
                                        << 50 + 10 + 30 + 10 + 80 + 10 + 40 + 10 + 20;
    }
    void cardsGoToTheShortestColumn()
    {
        QFETCH(int, width);
        QFETCH(int, widestCard);
        QFETCH(QList<int>, xs);
        QFETCH(int, height);
        QWidget page;
        auto* columns = new ColumnsLayout(&page);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(10);
        columns->setColumns(100, 2);
        columns->setMaximumContentWidth(400);
        const QList<QWidget*> cards { card(&page, 50, widestCard), card(&page, 30), card(&page, 80), card(&page, 40),
            card(&page, 20) };
        auto* hidden = card(&page, 500);
        columns->addCard(cards[0]);
        columns->addCard(cards[1]);
        columns->addCard(hidden);
        columns->addCard(cards[2], ColumnsLayout::Span::wide);
        columns->addCard(cards[3]);
        columns->addCard(cards[4]);
        page.show();
        hidden->hide(); // takes no room
        QCOMPARE(columns->heightForWidth(width), height);
        columns->setGeometry(QRect(0, 0, width, height));
        QList<int> placed;
        for (QWidget* c : cards)
            placed << c->x();
        QCOMPARE(placed, xs);
        // The wide card spans the content; a column card takes its column's width.
        const int content = std::min(width, 400);
        QCOMPARE(cards[2]->width(), content);
        QCOMPARE(cards[0]->width(), xs[1] == 0 ? content : (content - 10) / 2);
        QVERIFY(columns->minimumSize().width() >= widestCard);
    }
};

QTEST_MAIN(TestColumns)
#include "tst_columns.moc"
