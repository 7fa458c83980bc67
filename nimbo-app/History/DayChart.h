#pragma once

#include "Foundation/Date.h"

#include <QLocale>
#include <QPointF>
#include <QStringList>
#include <QTimeZone>

#include <vector>

class QFont;
class QWidget;
struct PaletteColors;

// A chart of daily values. Qt Charts draws it from a module of the app's own, loaded the
// first time a chart is made, so that the app's start does not load Qt Charts and the
// OpenGL libraries behind it. Without the module, the chart's place says why.
class DayChart {
public:
    // A line's colour from the palette; the accent is kept for what needs the owner.
    enum class Ink { text, muted, accent };

    struct Day {
        Date day; // its start in the owner's time zone
        std::vector<double> values; // one per line, in the order the lines were added
        QString title; // the date as shown
        QStringList lines; // the values as shown, "Front left 42.1 psi"
        // One line: "title: a, b".
        QString text() const
        {
            return lines.isEmpty() ? title : title + QStringLiteral(": ") + lines.join(QStringLiteral(", "));
        }
    };

    // A chart named `name` (its accessible name), a child of parent.
    static DayChart* make(const QString& name, QWidget* parent);

    virtual ~DayChart() = default;

    // The chart as a widget, owned by its parent.
    virtual QWidget* widget() = 0;
    virtual void addLine(const QString& name, Ink ink, Qt::PenStyle style = Qt::SolidLine) = 0;
    // Points in the accent colour over the lines (the days something was wrong).
    virtual void addMarks(const QString& name) = 0;
    virtual void setLegendVisible(bool visible) = 0;
    // Puts the days on the lines; the day axis spans `from` to `to` (day starts), so a
    // period with few readings still shows its length. `marks` are (day, value) points.
    virtual void setDays(std::vector<Day> days, std::vector<QPointF> marks, Date from, Date to,
        const QTimeZone& zone, const QLocale& locale)
        = 0;
    // What the accessible description says while no day is marked.
    virtual void setSummary(const QString& summary) = 0;
    virtual void restyle(const PaletteColors& c) = 0;
};

// What the module exports: a chart drawn with these fonts for its values and its legend.
using MakeDayChart = DayChart* (*)(const QString& name, const QFont& values, const QFont& legend, QWidget* parent);
inline constexpr char makeDayChartSymbol[] = "nimboMakeDayChart";
