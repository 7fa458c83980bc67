#include "StatementText.h"

#include "Records/HistoryRecords.h"
#include "Stats/Units.h"

#include <cmath>

namespace {
QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}
} // namespace

QString StatementText::money(double usd)
{
    const QString amount = QStringLiteral("$%1").arg(std::fabs(usd), 0, 'f', 2);
    return usd < 0 && amount != u"$0.00" ? QString(u'-' + amount) : amount;
}

void StatementText::print(QTextStream& out, const MonthStatement& s, double usdPerGallon, double mpg)
{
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
    if (s.miles > 0)
        out << " (" << money(s.usdPerMile) << " per mile)";
    out << '\n';
    out << "  Gas           " << money(s.gasUsd) << " at " << money(usdPerGallon) << "/gal and " << number(mpg, 1)
        << " mpg\n";
    out << (s.savedUsd < 0 ? "  Cost more     " : "  Saved         ") << money(std::fabs(s.savedUsd)) << '\n';
}
