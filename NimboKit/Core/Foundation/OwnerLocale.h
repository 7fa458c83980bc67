#pragma once

#include <QLocale>
#include <QString>

#include <functional>

// The owner's locale, one category at a time, as POSIX resolves it: LC_ALL overrides
// every category, a category's own variable overrides LANG. Qt's system locale follows
// LC_NUMERIC alone, so it is right for numbers (QLocale()) and wrong for units and money:
// LANG=en_US with LC_MEASUREMENT=de_DE measures in kilometres.
namespace OwnerLocale {

enum class Category { numeric, measurement, monetary };

// The locale name of the category ("de_DE" for de_DE.UTF-8@euro), from `variable`, which
// gives an environment variable's value; "C" when nothing names one.
QString name(Category category, const std::function<QString(const char*)>& variable);
// The same from the process environment; with nothing set, the system's own locale.
QString name(Category category);

// The locale whose country decides miles or kilometres.
QLocale measurement();

// The ISO 4217 code of the money of the locale's country ("EUR" for de_DE); "USD" for a
// locale without a country, such as C.
QString currencyOf(const QString& localeName);
// The owner's money by default: LC_MONETARY's.
QString currency();
// Whether `code` is the ISO 4217 code of a currency in use ("EUR"; not "eur", "XXX" or "DEM").
bool isCurrencyCode(const QString& code);

} // namespace OwnerLocale
