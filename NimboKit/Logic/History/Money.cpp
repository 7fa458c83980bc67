#include "Money.h"

#include "Foundation/OwnerLocale.h"

#include <map>
#include <optional>
#include <utility>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

QString Money::userLocale()
{
    const QString name = OwnerLocale::name(OwnerLocale::Category::monetary);
    return name == u"C" ? QStringLiteral("en_US_POSIX") : name;
}

QString Money::format(double amount, const QString& currency, const QString& locale)
{
    using icu::number::LocalizedNumberFormatter;
    // Building a formatter loads locale data; a statement lists many amounts in one or two.
    thread_local std::map<std::pair<QString, QString>, std::optional<LocalizedNumberFormatter>> formatters;
    auto [it, added] = formatters.try_emplace({ locale, currency });
    if (added && currency.size() == 3) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::CurrencyUnit unit(reinterpret_cast<const char16_t*>(currency.utf16()), status);
        LocalizedNumberFormatter f
            = icu::number::NumberFormatter::withLocale(icu::Locale(locale.toUtf8().constData())).unit(unit);
        if (U_SUCCESS(status))
            it->second = std::move(f);
    }
    if (it->second) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString text = it->second->formatDouble(amount, status).toString(status);
        if (U_SUCCESS(status))
            return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }
    return QLocale(locale).toString(amount, 'f', 2) + u' ' + currency;
}
