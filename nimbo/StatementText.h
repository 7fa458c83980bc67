#pragma once

#include <QString>
#include <QTextStream>

struct MonthStatement;

// The statement as the owner reads it, shared by `nimbo statement` and `nimbo history`.
namespace StatementText {

// Dollars with two decimals, "-$1.50" for a negative amount.
QString money(double usd);
void print(QTextStream& out, const MonthStatement& s, double usdPerGallon, double mpg);

} // namespace StatementText
