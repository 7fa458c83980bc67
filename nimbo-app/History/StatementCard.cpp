#include "StatementCard.h"

#include "Csv.h"

#include "Design/Buttons.h"
#include "Design/Metrics.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "History/Money.h"
#include "History/Statement.h"
#include "Records/CarService.h"

#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString plain(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

StatementCard::StatementCard(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setAccessibleName(QStringLiteral("Statement"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    column->setSpacing(Metrics::unit * 2);

    auto* bar = new QHBoxLayout;
    m_title = new QLabel(QStringLiteral("Statement"), this);
    m_title->setTextFormat(Qt::PlainText);
    Type::apply(m_title, TypeToken::button);
    bar->addWidget(m_title);
    bar->addStretch(1);
    m_export = new NimboButton(QStringLiteral("Export CSV"), ButtonStyle::ghost, this);
    m_export->setAccessibleName(QStringLiteral("Export the statement as CSV"));
    m_export->setEnabled(false);
    connect(m_export, &QAbstractButton::clicked, this, &StatementCard::exportRequested);
    bar->addWidget(m_export);
    column->addLayout(bar);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    Type::apply(m_status, TypeToken::body);
    column->addWidget(m_status);

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(Metrics::unit * 4);
    m_grid->setVerticalSpacing(Metrics::unit);
    for (int i = 0; i < 6; ++i) {
        auto* name = new QLabel(this);
        name->setTextFormat(Qt::PlainText);
        auto* value = new QLabel(this);
        value->setTextFormat(Qt::PlainText);
        Type::apply(name, TypeToken::label);
        Type::apply(value, TypeToken::readout);
        m_grid->addWidget(name, i, 0);
        m_grid->addWidget(value, i, 1);
        m_names << name;
        m_values << value;
    }
    m_grid->setColumnStretch(1, 1);
    column->addLayout(m_grid);

    display(std::nullopt, QStringLiteral("Choose a month to see its statement."));
    restyle();
}

void StatementCard::setService(std::shared_ptr<CarService> service)
{
    m_service = std::move(service);
    refetch();
}

void StatementCard::setRates(const OwnerRates& rates)
{
    if (rates == m_rates)
        return;
    m_rates = rates;
    refetch();
}

void StatementCard::setMonth(const MonthWindow& month)
{
    m_month = month;
    m_title->setText(QStringLiteral("Statement for ")
        + QLocale(m_locale).toString(QDate(month.year, month.month, 1), QStringLiteral("MMMM yyyy")));
    refetch();
}

void StatementCard::setLocale(QString locale)
{
    m_locale = std::move(locale);
    if (m_month)
        setMonth(*m_month);
}

void StatementCard::refetch()
{
    const CancellationToken cancel = m_fetch.restart();
    if (!m_month)
        return;
    if (!m_service)
        return display(std::nullopt, QStringLiteral("No server is set, so there are no drives and charges to total."));
    if (!m_rates.gasPrice || !m_rates.consumption)
        return display(std::nullopt, QStringLiteral("Set the gas price and MPG in Settings to see the statement."));
    // The server prices in USD; in any other money the home charging is priced at the owner's rate.
    if (m_rates.currency != u"USD" && !m_rates.homeRatePerKwh)
        return display(std::nullopt,
            QStringLiteral("Set your home electricity rate in Settings to see the statement in %1.")
                .arg(m_rates.currency));
    m_status->setText(QStringLiteral("Reading the month's drives and charges…"));
    const Statement::Pricing pricing { m_rates.gasPrice->perGallon(), m_rates.consumption->mpg(), m_rates.currency,
        m_rates.homeRatePerKwh };
    fetch(QPointer<StatementCard>(this), m_service, *m_month, pricing, cancel);
}

QCoro::Task<void> StatementCard::fetch(QPointer<StatementCard> self, std::shared_ptr<CarService> service,
    MonthWindow month, Statement::Pricing pricing, CancellationToken cancel)
{
    // A month that has not begun has nothing to ask for.
    std::vector<Drive> drives;
    std::vector<Charge> charges;
    if (month.start < month.until) {
        auto fetchedDrives = co_await service->drives(month.start, month.until, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        if (!fetchedDrives) {
            self->display(std::nullopt, fetchedDrives.error().message());
            co_return;
        }
        auto fetchedCharges = co_await service->charges(month.start, month.until, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        if (!fetchedCharges) {
            self->display(std::nullopt, fetchedCharges.error().message());
            co_return;
        }
        drives = std::move(*fetchedDrives);
        charges = std::move(*fetchedCharges);
    }
    const MonthStatement statement = Statement::compute(month.label, drives, charges, pricing);
    // Absurd inputs can overflow the sums; a number that is not finite cannot be shown.
    if (!Json::encode(statement))
        self->display(std::nullopt, QStringLiteral("The month's totals are too large to show."));
    else
        self->display(statement, QString());
}

void StatementCard::setUnits(const Units& units)
{
    if (units == m_units)
        return;
    m_units = units;
    display(std::move(m_statement), m_status->text());
}

void StatementCard::display(std::optional<MonthStatement> statement, QString problem)
{
    m_statement = std::move(statement);
    m_export->setEnabled(m_statement.has_value());
    m_status->setText(problem);
    m_status->setVisible(!problem.isEmpty());
    const QLocale locale(m_locale);
    const QString currency = m_statement ? m_statement->currency.value_or(QStringLiteral("USD")) : QString();
    const auto money = [&](double amount) { return Money::format(amount, currency, m_locale); };
    QStringList names, values;
    if (const MonthStatement* s = m_statement ? &*m_statement : nullptr) {
        const qint64 drives = s->drives ? s->drives->value : 0;
        const qint64 charges = s->charges ? s->charges->value : 0;
        QString driven
            = QStringLiteral("%1, %2").arg(locale.toString(drives), m_units.formatDistance(s->miles, 1, locale));
        if (s->longestDriveMi && s->topSpeedMph)
            driven += QStringLiteral(" (longest %1, top speed %2)")
                          .arg(m_units.formatDistance(*s->longestDriveMi, 1, locale),
                              m_units.formatSpeed(*s->topSpeedMph, locale));
        QString electricity = money(s->usd);
        if (s->miles > 0)
            electricity += QStringLiteral(" (%1 %2)")
                               .arg(money(m_units.perDistance(s->usdPerMile)), m_units.perDistanceLabel());
        names << QStringLiteral("Drives") << QStringLiteral("Charges") << QStringLiteral("Electricity")
              << QStringLiteral("Gas") << (s->savedUsd < 0 ? QStringLiteral("Cost more") : QStringLiteral("Saved"));
        values << driven << QStringLiteral("%1, %2 kWh").arg(locale.toString(charges), locale.toString(s->kwh, 'f', 1))
               << electricity
               << QStringLiteral("%1 at %2%3 and %4")
                      .arg(money(s->gasUsd), money(m_rates.gasPrice->amount), Fuel::perVolume(m_rates.gasPrice->per),
                          Fuel::format(*m_rates.consumption, locale))
               << money(std::fabs(s->savedUsd));
        if (s->awayUsd) {
            names << QStringLiteral("Away from home");
            values << QStringLiteral("%1, billed in USD, so not in the comparison")
                          .arg(Money::format(*s->awayUsd, QStringLiteral("USD"), m_locale));
        }
    }
    for (int i = 0; i < m_names.size(); ++i) {
        m_names[i]->setText(names.value(i));
        m_values[i]->setText(values.value(i));
        m_values[i]->setAccessibleName(names.value(i) + QStringLiteral(": ") + values.value(i));
        m_names[i]->setVisible(i < names.size());
        m_values[i]->setVisible(i < names.size());
    }
    emit computed();
}

QString StatementCard::problem() const
{
    return m_statement ? QString() : m_status->text();
}

QStringList StatementCard::lines() const
{
    QStringList out { m_title->text() };
    if (!m_statement)
        return out << m_status->text();
    for (int i = 0; i < m_names.size(); ++i)
        out << m_names[i]->text() + QStringLiteral("  ") + m_values[i]->text();
    return out;
}

QByteArray StatementCard::csv(const MonthStatement& s, double perGallon, double mpg)
{
    const auto optionalNumber = [](const auto& value) { return value ? plain(double(*value)) : QString(); };
    QByteArray out = Csv::line({ QStringLiteral("month"), QStringLiteral("drives"), QStringLiteral("miles"),
        QStringLiteral("longest drive mi"), QStringLiteral("top speed mph"), QStringLiteral("charges"),
        QStringLiteral("kwh"), QStringLiteral("electricity"), QStringLiteral("per mile"),
        QStringLiteral("gas per gallon"), QStringLiteral("mpg"), QStringLiteral("gas"), QStringLiteral("saved"),
        QStringLiteral("currency"), QStringLiteral("away from home usd") });
    out += Csv::line(
        { s.month, plain(double(s.drives ? s.drives->value : 0)), plain(s.miles), optionalNumber(s.longestDriveMi),
            optionalNumber(s.topSpeedMph), plain(double(s.charges ? s.charges->value : 0)), plain(s.kwh), plain(s.usd),
            plain(s.usdPerMile), plain(perGallon), plain(mpg), plain(s.gasUsd), plain(s.savedUsd),
            s.currency.value_or(QStringLiteral("USD")), optionalNumber(s.awayUsd) });
    return out;
}

Result<Done> StatementCard::exportCsv(const QString& path) const
{
    if (!m_statement || !m_rates.gasPrice || !m_rates.consumption)
        return fail(QStringLiteral("There is no statement to export yet."));
    return Csv::write(path, csv(*m_statement, m_rates.gasPrice->perGallon(), m_rates.consumption->mpg()),
        QStringLiteral("the statement"));
}

bool StatementCard::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void StatementCard::restyle()
{
    const PaletteColors& c = Theme::of(this).c();
    Theme::applyToQtPalette(this);
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, c.textMuted);
    for (QLabel* name : m_names)
        name->setPalette(muted);
    m_status->setPalette(muted);
}
