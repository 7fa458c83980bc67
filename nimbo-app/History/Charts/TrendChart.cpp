/*
 * Draws lines and optional round marks over a period's days, and lets the keyboard or the pointer
 * pick one day to read in a callout. Lines are added before setDays and restyle, since both work
 * only on the lines present. A line, its look, its dot and its value within a day share one index.
 * Keys, pointer and focus changes go through focusDay, which has place move the marker and
 * describe update the accessible text.
 */
#include "TrendChart.h"

#include "Design/Metrics.h"
#include "Design/Palette.h"
#include "Foundation/WholeNumber.h"

#include <QAccessible>
#include <QCategoryAxis>
#include <QDateTime>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

QDate localDay(Date d, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::round(d.unixMillis())), zone).date();
}

double millisOf(const QDate& day, const QTimeZone& zone)
{
    // Asks for the start of the day, not 00:00, because a clock change can skip midnight in some
    // zones.
    return double(day.startOfDay(zone).toMSecsSinceEpoch());
}

QColor inkColour(TrendChart::Ink ink, const PaletteColors& c)
{
    switch (ink) {
    case TrendChart::Ink::text:
        return c.text;
    case TrendChart::Ink::muted:
        return c.textMuted;
    case TrendChart::Ink::accent:
        return c.accent;
    }
    return c.text;
}

} // namespace

// C linkage gives the exported function a plain symbol name, which can be looked up in a library
// at run time.
extern "C" Q_DECL_EXPORT DayChart* nimboMakeDayChart(
    const QString& name, const QFont& values, const QFont& legend, QWidget* parent)
{
    return new TrendChart(name, values, legend, parent);
}

TrendChart::TrendChart(const QString& name, const QFont& values, const QFont& legend, QWidget* parent)
    : QChartView(parent)
{
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, and hovering would pick no
    // day.
    setMouseTracking(true);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);

    auto* c = new QChart;
    // Charts appear at once: a period's new lines explain nothing by moving in.
    c->setAnimationOptions(QChart::NoAnimation);
    c->setBackgroundRoundness(0);
    // Room on the right for today's label, which sits on the last day.
    c->setMargins(QMargins(0, 0, int(Metrics::gutter), 0));
    c->setLocalizeNumbers(true);
    c->legend()->setAlignment(Qt::AlignBottom);
    c->legend()->setFont(legend);
    // A stretch of each line, dashes and all: lines of one colour differ by their dashes.
    c->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    setChart(c);

    m_x = new QCategoryAxis(c);
    // Labels stand at their value; by default they would be centred in the stretch between two
    // values.
    m_x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_y = new QValueAxis(c);
    for (QAbstractAxis* axis : { static_cast<QAbstractAxis*>(m_x), static_cast<QAbstractAxis*>(m_y) })
        axis->setLabelsFont(values);
    c->addAxis(m_x, Qt::AlignBottom);
    c->addAxis(m_y, Qt::AlignLeft);

    // These items are children of the chart, so they use its coordinates and are deleted with it.
    // The z values stack the rule (10) under the dots (11) and the callout (12); the text hides
    // and moves with the callout, its parent.
    m_rule = new QGraphicsLineItem(c);
    m_rule->setZValue(10);
    m_callout = new QGraphicsRectItem(c);
    m_callout->setZValue(12);
    m_calloutText = new QGraphicsSimpleTextItem(m_callout);
    m_calloutText->setFont(values);
    m_rule->hide();
    m_callout->hide();
    // New axis labels or a legend change can move the plot without a resize, and the marker has to
    // follow.
    connect(c, &QChart::plotAreaChanged, this, [this] { place(); });
}

void TrendChart::addLine(const QString& name, Ink ink, Qt::PenStyle style)
{
    auto* series = new QLineSeries(chart());
    series->setName(name);
    // The series must be in the chart before an axis can be attached to it.
    chart()->addSeries(series);
    series->attachAxis(m_x);
    series->attachAxis(m_y);
    m_lines.push_back(series);
    m_looks.push_back({ ink, style });
    auto* dot = new QGraphicsEllipseItem(chart());
    dot->setZValue(11);
    dot->hide();
    m_dots.push_back(dot);
}

void TrendChart::addMarks(const QString& name)
{
    m_marks = new QScatterSeries(chart());
    m_marks->setName(name);
    m_marks->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    m_marks->setMarkerSize(11);
    chart()->addSeries(m_marks);
    m_marks->attachAxis(m_x);
    m_marks->attachAxis(m_y);
}

void TrendChart::setLegendVisible(bool visible)
{
    chart()->legend()->setVisible(visible);
}

// Days are expected oldest first: the arrow keys step through the list by index, and its last
// entry counts as the newest day.
void TrendChart::setDays(
    std::vector<Day> days, std::vector<QPointF> marks, Date from, Date to, const QTimeZone& zone, const QLocale& locale)
{
    m_days = std::move(days);
    chart()->setLocale(locale);

    // With no values at all these stay infinite, which scaleValues takes as the sign to use a
    // default range.
    double low = INFINITY, high = -INFINITY;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        QList<QPointF> points;
        points.reserve(qsizetype(m_days.size()));
        // A day may have fewer values than there are lines. With two lines and one value, only the
        // first line gets a point, and the second joins its neighbouring days across the gap.
        for (const Day& d : m_days)
            if (i < d.values.size()) {
                points.append({ d.day.unixMillis(), d.values[i] });
                low = std::min(low, d.values[i]);
                high = std::max(high, d.values[i]);
            }
        m_lines[i]->replace(points);
        // Single days would otherwise be invisible: a line needs two points.
        m_lines[i]->setPointsVisible(points.size() < 40);
    }
    if (m_marks) {
        m_marks->replace(QList<QPointF>(marks.begin(), marks.end()));
        // The series stays in the chart without marks, so its legend entry has to be hidden
        // separately.
        for (QLegendMarker* m : chart()->legend()->markers(m_marks))
            m->setVisible(!marks.empty());
    }

    // The day axis: the period's first day to today, a label every few days.
    const QDate first = localDay(from, zone), last = localDay(to, zone);
    // At least one day, so a period that starts and ends on the same day still gets an axis from
    // its midnight to the next.
    const qint64 span = std::max<qint64>(first.daysTo(last), 1);
    // The axis takes a label only once and end values only in rising order, so the old ones go
    // before the new start value is set.
    for (const QString& label : m_x->categoriesLabels())
        m_x->remove(label);
    m_x->setStartValue(millisOf(first, zone));
    // Aims at about six labels. A span of 31 days gives a step of 6 and ticks at 6, 12, 18, 24 and
    // 30; as 30 is less than half a step from the end, it moves to 31.
    const qint64 step = std::max<qint64>(1, qint64(std::ceil(double(span) / 6)));
    const QString format = span > 120 ? QStringLiteral("MMM yyyy") : QStringLiteral("d MMM");
    std::vector<qint64> ticks;
    for (qint64 k = step; k < span; k += step)
        ticks.push_back(k);
    // The last label is today's; one just before it would crowd it.
    if (!ticks.empty() && span - ticks.back() < step / 2)
        ticks.back() = span;
    else
        ticks.push_back(span);
    QStringList seen;
    for (qint64 at : ticks) {
        const QString label = locale.toString(first.addDays(at), format);
        // Month labels can repeat: 130 days from 1 January give a step of 22, and two ticks fall
        // in March. The first one keeps the label.
        if (!seen.contains(label)) {
            seen << label;
            m_x->append(label, millisOf(first.addDays(at), zone));
        }
    }
    m_x->setRange(millisOf(first, zone), millisOf(first.addDays(span), zone));

    // Marks count towards the value range too, so one above or below the lines is not cut off.
    for (const QPointF& p : marks) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
    }
    scaleValues(low, high);

    // The old index may lie past the end of a shorter list: day 29 becomes 6 when only seven days
    // remain, and -1 when none do. This must come before place, which indexes m_days with it.
    m_focused = m_focused >= int(m_days.size()) ? int(m_days.size()) - 1 : m_focused;
    if (!hasFocus())
        m_focused = -1;
    place();
    describe();
}

void TrendChart::scaleValues(double low, double high)
{
    if (!std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 1;
    }
    // Four or so steps of 1, 2 or 5 times a power of ten, with room above and below the lines.
    const double pad = high > low ? (high - low) * 0.1 : std::max(std::fabs(high) * 0.02, 0.5);
    const double raw = (high - low + 2 * pad) / 4;
    const double magnitude = std::pow(10, std::floor(std::log10(raw)));
    // Stands when even 5 times the magnitude is too small: a raw step of 7 becomes 10. For values
    // from 70 to 80 the padding is 1 and the raw step 3, so the step is 5 and the axis runs from
    // 65 to 85 with five ticks.
    double step = 10 * magnitude;
    for (double f : { 1.0, 2.0, 5.0 })
        if (f * magnitude >= raw) {
            step = f * magnitude;
            break;
        }
    const double from = std::floor((low - pad) / step) * step, to = std::ceil((high + pad) / step) * step;
    // Shows as many decimals as the step needs: none for 5, one for 0.5, two for 0.05. The tiny
    // addition keeps a rounding error in the logarithm from adding a decimal.
    m_y->setLabelFormat(QStringLiteral("%.%1f").arg(std::max(0, int(-std::floor(std::log10(step) + 1e-9)))));
    m_y->setRange(from, to);
    m_y->setTickCount(int(std::lround((to - from) / step)) + 1);
}

// A negative index, or a chart without days, means no day; an index past the end means the last
// one.
void TrendChart::focusDay(int index)
{
    const int next = index < 0 || m_days.empty() ? -1 : std::min(index, int(m_days.size()) - 1);
    if (next == m_focused)
        return;
    m_focused = next;
    place();
    describe();
}

QString TrendChart::focusedText() const
{
    return m_focused < 0 ? QString() : m_days[std::size_t(m_focused)].text();
}

QString TrendChart::calloutText() const
{
    return m_callout->isVisible() ? m_calloutText->text() : QString();
}

void TrendChart::setSummary(const QString& summary)
{
    m_summary = summary;
    describe();
}

void TrendChart::describe()
{
    const QString text = m_focused < 0 ? m_summary : focusedText();
    // Unchanged text raises no event, so assistive tools are not told again when nothing is new.
    if (text == accessibleDescription())
        return;
    setAccessibleDescription(text);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void TrendChart::place()
{
    const bool shown = m_focused >= 0;
    m_rule->setVisible(shown);
    m_callout->setVisible(shown);
    // Hides them all first: the new day may have fewer values than the last one, and a leftover
    // dot would stay at the old day.
    for (auto* dot : m_dots)
        dot->setVisible(false);
    if (!shown)
        return;
    const Day& day = m_days[std::size_t(m_focused)];
    const QRectF plot = chart()->plotArea();
    const double x = chart()->mapToPosition({ day.day.unixMillis(), 0 }).x();
    m_rule->setLine(x, plot.top(), x, plot.bottom());
    // Starts at the bottom and rises to the highest dot, as y grows downwards; the callout is
    // centred on that height.
    double top = plot.bottom();
    for (std::size_t i = 0; i < m_lines.size() && i < day.values.size(); ++i) {
        const QPointF at = chart()->mapToPosition({ day.day.unixMillis(), day.values[i] }, m_lines[i]);
        constexpr double r = 4.5;
        m_dots[i]->setRect(at.x() - r, at.y() - r, 2 * r, 2 * r);
        m_dots[i]->show();
        top = std::min(top, at.y());
    }

    m_calloutText->setText(day.title + u'\n' + day.lines.join(u'\n'));
    const QRectF text = m_calloutText->boundingRect();
    const double pad = Metrics::unit * 2;
    QRectF box(0, 0, text.width() + 2 * pad, text.height() + 2 * pad);
    // Beside the marker, on whichever side has room, and inside the plot.
    double left = x + pad * 2;
    if (left + box.width() > plot.right())
        left = x - pad * 2 - box.width();
    // When neither side has room, the left edge is kept in view and the box may run over on the
    // right.
    left = std::max(left, plot.left());
    // The inner max matters when the box is taller than the plot: std::clamp needs an upper bound
    // that is not below the lower one.
    const double boxTop
        = std::clamp(top - box.height() / 2, plot.top(), std::max(plot.top(), plot.bottom() - box.height()));
    m_callout->setRect(box);
    m_callout->setPos(left, boxTop);
    m_calloutText->setPos(pad, pad);
}

// Takes x in the axis unit, milliseconds. A tie goes to the earlier entry, and an empty list gives
// -1, which focusDay reads as no day.
int TrendChart::nearestDay(double x) const
{
    int best = -1;
    double distance = INFINITY;
    for (std::size_t i = 0; i < m_days.size(); ++i) {
        const double d = std::fabs(m_days[i].day.unixMillis() - x);
        if (d < distance) {
            distance = d;
            best = int(i);
        }
    }
    return best;
}

void TrendChart::keyPressEvent(QKeyEvent* event)
{
    if (m_days.empty())
        return QChartView::keyPressEvent(event);
    const int last = int(m_days.size()) - 1;
    switch (event->key()) {
    case Qt::Key_Left:
        // With no day picked, either arrow starts at the newest one. The ends hold and do not wrap
        // round.
        focusDay(m_focused < 0 ? last : std::max(0, m_focused - 1));
        break;
    case Qt::Key_Right:
        focusDay(m_focused < 0 ? last : std::min(last, m_focused + 1));
        break;
    case Qt::Key_Home:
        focusDay(0);
        break;
    case Qt::Key_End:
        focusDay(last);
        break;
    case Qt::Key_Escape:
        focusDay(-1);
        break;
    default:
        return QChartView::keyPressEvent(event);
    }
    event->accept();
}

void TrendChart::focusInEvent(QFocusEvent* event)
{
    QChartView::focusInEvent(event);
    // The newest day first: it is the one an owner came to see.
    if (m_focused < 0 && !m_days.empty())
        focusDay(int(m_days.size()) - 1);
}

void TrendChart::focusOutEvent(QFocusEvent* event)
{
    QChartView::focusOutEvent(event);
    // While the pointer is still over the chart the picked day stays; leaveEvent clears it later.
    if (!underMouse())
        focusDay(-1);
}

void TrendChart::mouseMoveEvent(QMouseEvent* event)
{
    QChartView::mouseMoveEvent(event);
    // The event is in view coordinates and the plot area in the chart's, so the point goes through
    // the scene.
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    if (!chart()->plotArea().contains(at) || m_lines.empty()) {
        // A chart with keyboard focus keeps its day when the pointer strays from the plot.
        if (!hasFocus())
            focusDay(-1);
        return;
    }
    // Any line would do here, as all share both axes; the check above makes sure there is a first
    // one.
    focusDay(nearestDay(chart()->mapToValue(at, m_lines.front()).x()));
}

void TrendChart::leaveEvent(QEvent* event)
{
    QChartView::leaveEvent(event);
    if (!hasFocus())
        focusDay(-1);
}

void TrendChart::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    // Runs after the base class, so the marker is placed from the chart's new geometry.
    place();
}

void TrendChart::restyle(const PaletteColors& c)
{
    setBackgroundBrush(c.surface);
    chart()->setBackgroundBrush(c.surface);
    chart()->setBackgroundPen(Qt::NoPen);
    chart()->setPlotAreaBackgroundVisible(false);
    chart()->legend()->setLabelColor(c.text);
    for (QAbstractAxis* axis : { static_cast<QAbstractAxis*>(m_x), static_cast<QAbstractAxis*>(m_y) }) {
        axis->setLabelsBrush(c.textMuted);
        axis->setLinePen(QPen(c.hairline, 1));
        axis->setGridLinePen(QPen(c.hairline, 1));
    }
    // Colours come from the stored looks, so a palette change can be applied again at any time; a
    // line added later has no such pen until the next call.
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        QPen pen(inkColour(m_looks[i].ink, c), 2, m_looks[i].style, Qt::RoundCap, Qt::RoundJoin);
        m_lines[i]->setPen(pen);
        m_dots[i]->setPen(QPen(inkColour(m_looks[i].ink, c), 2));
        // Filled with the surface colour, the dots read as rings that hide the line beneath them.
        m_dots[i]->setBrush(c.surface);
    }
    if (m_marks) {
        m_marks->setColor(c.accent);
        m_marks->setBorderColor(c.accent);
    }
    m_rule->setPen(QPen(c.textMuted, 1, Qt::DotLine));
    m_callout->setBrush(c.raised);
    m_callout->setPen(QPen(c.hairline, 1));
    m_calloutText->setBrush(c.text);
}
