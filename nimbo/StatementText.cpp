/*
 * Writes a month's finished totals as a block of labelled text lines. print() formats figures
 * computed elsewhere, sends each amount through money(), and adds a detail in brackets only when
 * the values behind it are there.
 */
#include "StatementText.h"

#include "History/Money.h"
#include "Records/HistoryRecords.h"
#include "Stats/Units.h"

#include <cmath>

namespace {
QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}
} // namespace

// Adding 0.0 turns a negative zero into a plain one: -0.003 * 100 is -0.3, which rounds to -0.0,
// and the sum is 0.0.
QString StatementText::money(double amount, const QString& currency)
{
    // Rounded first, so that a few thousandths below zero read "$0.00", not "-$0.00".
    return Money::format(std::round(amount * 100) / 100 + 0.0, currency, QStringLiteral("en_US"));
}

void StatementText::print(
    QTextStream& out, const MonthStatement& s, const Fuel::Price& gasPrice, const Fuel::Consumption& consumption)
{
    const QString currency = s.currency.value_or(QStringLiteral("USD"));
    // Fixes the statement's currency for the lines below. The away amount is in USD whatever that
    // currency is, so it calls the two-argument function instead.
    const auto money = [&](double amount) { return StatementText::money(amount, currency); };
    const qint64 drives = s.drives ? s.drives->value : 0;
    const qint64 charges = s.charges ? s.charges->value : 0;
    out << "Statement for " << s.month << "\n\n";
    // Plain digits, as the rest of this text: it is read by scripts as much as by people.
    const QLocale plain = QLocale::c();
    const Units units = Units::defaults();
    out << "  Drives        " << drives << ", " << units.formatDistance(s.miles, 1, plain);
    if (s.longestDriveMi && s.topSpeedMph)
        out << " (longest " << units.formatDistance(*s.longestDriveMi, 1, plain) << ", top speed "
            << units.formatSpeed(*s.topSpeedMph, plain) << ")";
    out << '\n';
    out << "  Charges       " << charges << ", " << number(s.kwh, 1) << " kWh\n";
    out << "  Electricity   " << money(s.usd);
    // Without miles there is no cost per distance to show.
    if (s.miles > 0)
        out << " (" << money(units.perDistance(s.usdPerMile)) << ' ' << units.perDistanceLabel() << ")";
    out << '\n';
    out << "  Gas           " << money(s.gasUsd) << " at " << money(gasPrice.amount) << Fuel::perVolume(gasPrice.per)
        << " and " << Fuel::format(consumption, plain) << '\n';
    // The label carries the sign, so -12.5 reads "Cost more" with $12.50.
    out << (s.savedUsd < 0 ? "  Cost more     " : "  Saved         ") << money(std::fabs(s.savedUsd)) << '\n';
    if (s.awayUsd)
        out << "  Away from home " << StatementText::money(*s.awayUsd, QStringLiteral("USD"))
            << ", billed in USD, so not in the comparison\n";
}
