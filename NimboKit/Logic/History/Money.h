#pragma once

#include <QString>

// Amounts of money as the owner reads them.
namespace Money {

// The locale that money is shown in: LC_MONETARY's, under LC_ALL and over LANG.
QString userLocale();

// `amount` in `currency` (an ISO 4217 code) for `locale` ("en_US", "de_DE", ...), with
// the locale's symbol, separators and digits: 1234.5 USD reads "$1,234.50" in en_US
// and "1.234,50 $" in de_DE. A code that is not a currency is written after the number.
QString format(double amount, const QString& currency, const QString& locale);

} // namespace Money
