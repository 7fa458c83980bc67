#pragma once

#include "Foundation/Date.h"

#include <QChartView>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <vector>

class QCategoryAxis;
class QGraphicsEllipseItem;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
struct PaletteColors;

// A chart of daily values that the keyboard walks as well as the mouse: Left and Right
// (Home and End) move a marker from day to day, and the day's date and values show in a
// label beside it and in the chart's accessible description. Hovering does the same.
class TrendChart : public QChartView {
    Q_OBJECT

public:
    // A line's colour from the palette; the accent is kept for what needs the owner.
    enum class Ink { text, muted, accent };

    struct Day {
        Date day; // its start in the owner's time zone
        std::vector<double> values; // one per line, in the order the lines were added
        QString title; // the date as shown
        QStringList lines; // the values as shown, "Front left 42.1 psi"
        // One line: "title: a, b".
        QString text() const;
    };

    explicit TrendChart(const QString& name, QWidget* parent = nullptr);

    QLineSeries* addLine(const QString& name, Ink ink, Qt::PenStyle style = Qt::SolidLine);
    // Points in the accent colour over the lines (the days something was wrong).
    QScatterSeries* addMarks(const QString& name);
    const std::vector<QLineSeries*>& lines() const { return m_lines; }
    QScatterSeries* marks() const { return m_marks; }
    QCategoryAxis* dayAxis() const { return m_x; }
    QValueAxis* valueAxis() const { return m_y; }

    // Puts the days on the lines; the day axis spans `from` to `to` (day starts), so a
    // period with few readings still shows its length. `marks` are (day, value) points.
    void setDays(std::vector<Day> days, std::vector<QPointF> marks, Date from, Date to, const QTimeZone& zone,
        const QLocale& locale);
    const std::vector<Day>& days() const { return m_days; }

    // The day under the marker, -1 for none.
    int focusedDay() const { return m_focused; }
    void focusDay(int index);
    QString focusedText() const;
    // The label beside the marker, as shown; empty while it is hidden.
    QString calloutText() const;
    // What the accessible description says while no day is marked.
    void setSummary(const QString& summary);

    void restyle(const PaletteColors& c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scaleValues(double low, double high);
    void place();
    void describe();
    int nearestDay(double x) const;

    struct Look {
        Ink ink;
        Qt::PenStyle style;
    };
    std::vector<QLineSeries*> m_lines;
    std::vector<Look> m_looks;
    QScatterSeries* m_marks = nullptr;
    QCategoryAxis* m_x = nullptr;
    QValueAxis* m_y = nullptr;
    std::vector<Day> m_days;
    int m_focused = -1;
    QString m_summary;

    QGraphicsLineItem* m_rule = nullptr;
    std::vector<QGraphicsEllipseItem*> m_dots;
    QGraphicsRectItem* m_callout = nullptr;
    QGraphicsSimpleTextItem* m_calloutText = nullptr;
};
