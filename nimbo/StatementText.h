#pragma once

#include "Stats/Fuel.h"

#include <QString>
#include <QTextStream>

struct MonthStatement;

// The statement as the owner reads it, shared by `nimbo statement` and `nimbo history`.
namespace StatementText {

// Money with plain digits, "-$1.50" for a negative amount of USD.
QString money(double amount, const QString& currency);
// The gas price and consumption as the owner gave them; the statement's money in its currency.
void print(
    QTextStream& out, const MonthStatement& s, const Fuel::Price& gasPrice, const Fuel::Consumption& consumption);

} // namespace StatementText
