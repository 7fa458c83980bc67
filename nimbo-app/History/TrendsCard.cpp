#include "TrendsCard.h"

#include "DayChart.h"
#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "Foundation/WholeNumber.h"
#include "History/Money.h"
#include "SoftwareTimeline.h"
#include "Workers.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

constexpr double psiPerBar = 14.5038;
int pressureDecimals(const Units& units)
{
    switch (units.pressure) {
    case Units::Pressure::psi:
        return 1;
    case Units::Pressure::bar:
        return 2;
    case Units::Pressure::kPa:
        return 0;
    }
    return 1;
}

QLabel* sentence(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Type::apply(label, TypeToken::label);
    label->hide();
    return label;
}

} // namespace

TrendsCard::TrendsCard(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setAccessibleName(QStringLiteral("Trends"));
    m_units = Units::defaults();
    m_input.now = Date::fromUnixMillis(double(QDateTime::currentMSecsSinceEpoch()));
    m_input.zone = QTimeZone::systemTimeZone();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    column->setSpacing(Metrics::unit * 2);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new Readout(QStringLiteral("Trends"), this));
    bar->addStretch(1);
    m_period = new QComboBox(this);
    for (int days : TrendsPeriod::periods)
        m_period->addItem(QStringLiteral("Last %1 days").arg(days), days);
    m_period->setCurrentIndex(m_period->findData(m_input.days));
    m_period->setAccessibleName(QStringLiteral("Period"));
    Type::apply(m_period, TypeToken::label);
    connect(m_period, &QComboBox::currentIndexChanged, this, [this](int i) { setDays(m_period->itemData(i).toInt()); });
    bar->addWidget(m_period);
    column->addLayout(bar);

    m_status = new Readout(QString(), this);
    column->addWidget(m_status);

    m_tiresHeading = new Readout(QString(), this);
    column->addWidget(m_tiresHeading);
    m_tires = DayChart::make(QStringLiteral("Tyre pressures"), this);
    m_tires->addLine(QStringLiteral("Front left"), DayChart::Ink::text);
    m_tires->addLine(QStringLiteral("Front right"), DayChart::Ink::text, Qt::DashLine);
    m_tires->addLine(QStringLiteral("Rear left"), DayChart::Ink::muted);
    m_tires->addLine(QStringLiteral("Rear right"), DayChart::Ink::muted, Qt::DashLine);
    m_tires->addMarks(QStringLiteral("Tyre alert"));
    m_tires->widget()->setMinimumHeight(220);
    column->addWidget(m_tires->widget());
    m_tiresEmpty = sentence(this);
    column->addWidget(m_tiresEmpty);
    m_alert = sentence(this);
    column->addWidget(m_alert);

    m_rangeHeading = new Readout(QString(), this);
    column->addWidget(m_rangeHeading);
    m_range = DayChart::make(QStringLiteral("Range on a full battery"), this);
    m_range->addLine(QStringLiteral("Full battery"), DayChart::Ink::accent);
    m_range->setLegendVisible(false);
    m_range->widget()->setMinimumHeight(180);
    column->addWidget(m_range->widget());
    m_rangeEmpty = sentence(this);
    column->addWidget(m_rangeEmpty);

    column->addWidget(new Readout(QStringLiteral("Software"), this));
    m_software = new SoftwareTimeline(this);
    column->addWidget(m_software);
    column->addStretch(1);

    // Setters called together (the clock and the rows) start one computation.
    m_startLater.setSingleShot(true);
    m_startLater.setInterval(0);
    connect(&m_startLater, &QTimer::timeout, this, &TrendsCard::start);
    restyle();
    recompute();
}

void TrendsCard::setRows(LogRows rows)
{
    m_input.rows = std::move(rows);
    m_rowsIn = true;
    recompute();
}

void TrendsCard::clearRows()
{
    m_input.rows = LogRows();
    m_rowsIn = false;
    recompute();
}

void TrendsCard::setUnits(const Units& units)
{
    if (units == m_units)
        return;
    m_units = units;
    // Only the text and scale change; the period stays as computed.
    if (m_ready)
        display();
}

void TrendsCard::setClock(Date now, QTimeZone zone, QString locale)
{
    m_input.now = now;
    m_input.zone = std::move(zone);
    m_locale = QLocale(locale);
    recompute();
}

void TrendsCard::setDays(int days)
{
    if (days == m_input.days
        || std::find(TrendsPeriod::periods.begin(), TrendsPeriod::periods.end(), days) == TrendsPeriod::periods.end())
        return;
    m_input.days = days;
    const QSignalBlocker quiet(m_period);
    m_period->setCurrentIndex(m_period->findData(days));
    recompute();
}

void TrendsCard::recompute()
{
    // A result of an older request is dropped: a newer one is on its way.
    m_latest.restart();
    m_ready = false;
    m_status->setText(QStringLiteral("Reading the history\u2026"));
    if (m_rowsIn)
        m_startLater.start();
    else
        m_startLater.stop();
}

void TrendsCard::start()
{
    const CancellationToken newest = m_latest.restart();
    QtConcurrent::run(Workers::pool(), [input = m_input] {
        return TrendsPeriod::compute(input);
    }).then(this, [this, newest](TrendsPeriod period) {
        if (newest.isCancelled())
            return;
        m_shown = std::move(period);
        m_ready = true;
        display();
        emit ready();
    });
}

QString TrendsCard::pressureText(double bar, const Units& units, const QLocale& locale)
{
    return locale.toString(units.pressureValue(bar), 'f', pressureDecimals(units)) + u' ' + units.pressureLabel();
}

QString TrendsCard::dayText(Date day, const QTimeZone& zone, const QLocale& locale)
{
    const QDate date = QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::round(day.unixMillis())), zone).date();
    return locale.toString(date, QLocale::LongFormat);
}

void TrendsCard::display()
{
    const TrendsPeriod& period = *m_shown;
    const QTimeZone& zone = m_input.zone;
    m_status->setText(QString());

    m_tiresHeading->setText(QStringLiteral("Tyre pressures (%1)").arg(m_units.pressureLabel()));
    std::vector<DayChart::Day> tireDays;
    std::vector<QPointF> alertMarks;
    for (std::size_t i = 0; i < period.tires.size(); ++i) {
        const Trends::TirePoint& p = period.tires[i];
        DayChart::Day day { p.day, {}, dayText(p.day, zone, m_locale), {} };
        for (const auto& [wheel, bar] : p.tires.all()) {
            day.values.push_back(m_units.pressureValue(bar));
            day.lines << wheel + u' ' + pressureText(bar, m_units, m_locale);
        }
        if (const auto& alert = period.alerts[i]) {
            day.lines << QStringLiteral("%1 is %2 below the others")
                             .arg(alert->wheel, pressureText(alert->psiBelowOthers / psiPerBar, m_units, m_locale));
            for (const auto& [wheel, bar] : p.tires.all())
                if (wheel == alert->wheel)
                    alertMarks.emplace_back(p.day.unixMillis(), m_units.pressureValue(bar));
        }
        tireDays.push_back(std::move(day));
    }
    m_tires->setDays(std::move(tireDays), std::move(alertMarks), period.firstDay, period.lastDay, zone, m_locale);
    m_tires->setSummary(
        QStringLiteral("%1 of the last %2 days have tyre pressures.").arg(period.tires.size()).arg(period.days));
    m_tires->widget()->setVisible(!period.tires.empty());
    m_tiresEmpty->setText(QStringLiteral("No tyre pressures in the last %1 days.").arg(period.days));
    m_tiresEmpty->setVisible(period.tires.empty());
    if (period.alert)
        m_alert->setText(
            QStringLiteral("%1 is %2 below the others.")
                .arg(period.alert->wheel, pressureText(period.alert->psiBelowOthers / psiPerBar, m_units, m_locale)));
    m_alert->setVisible(bool(period.alert));

    m_rangeHeading->setText(QStringLiteral("Range on a full battery (%1)").arg(m_units.distanceLabel()));
    std::vector<DayChart::Day> rangeDays;
    for (const Trends::RangePoint& p : period.range)
        rangeDays.push_back({ p.day, { m_units.distanceValue(p.estimateAt100Mi) }, dayText(p.day, zone, m_locale),
            { QStringLiteral("Full battery %1").arg(m_units.formatDistance(p.estimateAt100Mi, 0, m_locale)) } });
    m_range->setDays(std::move(rangeDays), {}, period.firstDay, period.lastDay, zone, m_locale);
    m_range->setSummary(
        QStringLiteral("%1 of the last %2 days have a range estimate.").arg(period.range.size()).arg(period.days));
    m_range->widget()->setVisible(!period.range.empty());
    m_rangeEmpty->setText(
        QStringLiteral("No range estimates in the last %1 days: they need a reading at 20 % charge or more.")
            .arg(period.days));
    m_rangeEmpty->setVisible(period.range.empty());

    std::vector<SoftwareTimeline::Entry> versions;
    for (const SoftwareHistory::Installed& v : period.software)
        versions.push_back({ v.version, dayText(v.firstSeen, zone, m_locale) });
    m_software->setEntries(std::move(versions));
    // Laid out now, so that whoever waits for ready() can grab the card as it looks.
    layout()->activate();
}

QString TrendsCard::alertText() const
{
    return m_alert->isHidden() ? QString() : m_alert->text();
}

QString TrendsCard::statusText() const
{
    return m_status->text();
}

bool TrendsCard::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void TrendsCard::restyle()
{
    const PaletteColors& c = Theme::of(this).c();
    Theme::applyToQtPalette(this);
    setAutoFillBackground(true);
    m_tires->restyle(c);
    m_range->restyle(c);
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, c.textMuted);
    m_tiresEmpty->setPalette(muted);
    m_rangeEmpty->setPalette(muted);
    QPalette accent = palette();
    accent.setColor(QPalette::WindowText, c.accent);
    m_alert->setPalette(accent);
}
