#pragma once

#include "DayChart.h"

#include <QChartView>

#include <vector>

class QCategoryAxis;
class QGraphicsEllipseItem;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

// A chart of daily values that the keyboard walks as well as the mouse: Left and Right
// (Home and End) move a marker from day to day, and the day's date and values show in a
// label beside it and in the chart's accessible description. Hovering does the same.
// The chart module's one class; the app reaches it through DayChart.
class Q_DECL_EXPORT TrendChart : public QChartView, public DayChart {
    Q_OBJECT

public:
    // Values and the callout in `values`, the legend in `legend`.
    TrendChart(const QString& name, const QFont& values, const QFont& legend, QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void addLine(const QString& name, Ink ink, Qt::PenStyle style = Qt::SolidLine) override;
    void addMarks(const QString& name) override;
    void setLegendVisible(bool visible) override;
    const std::vector<QLineSeries*>& lines() const { return m_lines; }
    QScatterSeries* marks() const { return m_marks; }
    QCategoryAxis* dayAxis() const { return m_x; }
    QValueAxis* valueAxis() const { return m_y; }

    void setDays(std::vector<Day> days, std::vector<QPointF> marks, Date from, Date to, const QTimeZone& zone,
        const QLocale& locale) override;
    const std::vector<Day>& days() const { return m_days; }

    // The day under the marker, -1 for none.
    int focusedDay() const { return m_focused; }
    void focusDay(int index);
    QString focusedText() const;
    // The label beside the marker, as shown; empty while it is hidden.
    QString calloutText() const;
    void setSummary(const QString& summary) override;
    void restyle(const PaletteColors& c) override;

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
