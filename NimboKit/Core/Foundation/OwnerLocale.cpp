/*
 * Derives the owner's locale names, measurement locale and currency from the environment
 * variables, or from Qt's system locale when none is set. The category lookup feeds both
 * measurement() and currency(), which passes the name on to ICU. Nothing is cached, so each call
 * reads the environment again.
 */
#include "OwnerLocale.h"

#include <unicode/ucurr.h>
#include <unicode/uenum.h>

#include <memory>

namespace {

const char* categoryVariable(OwnerLocale::Category category)
{
    switch (category) {
    case OwnerLocale::Category::numeric:
        return "LC_NUMERIC";
    case OwnerLocale::Category::measurement:
        return "LC_MEASUREMENT";
    case OwnerLocale::Category::monetary:
        return "LC_MONETARY";
    }
    return "LC_NUMERIC";
}

// "de_DE.UTF-8@euro" names the locale "de_DE"; the codeset and modifier only say how.
QString bareName(const QString& value)
{
    // Two separate cuts also handle "de_DE@euro", which has no codeset.
    QString name = value.section(u'.', 0, 0).section(u'@', 0, 0).trimmed();
    return name == u"POSIX" ? QStringLiteral("C") : name;
}

} // namespace

QString OwnerLocale::name(Category category, const std::function<QString(const char*)>& variable)
{
    // The first non-empty name wins: an empty LC_ALL with LC_MONETARY=de_DE.UTF-8 and LANG=en_US
    // gives "de_DE".
    for (const char* key : { "LC_ALL", categoryVariable(category), "LANG" }) {
        const QString name = bareName(variable(key));
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("C");
}

QString OwnerLocale::name(Category category)
{
    const auto variable = [](const char* key) { return qEnvironmentVariable(key); };
    // Set but empty still counts as set, so an empty LANG alone gives "C", not the system's name.
    const bool anySet = qEnvironmentVariableIsSet("LC_ALL") || qEnvironmentVariableIsSet(categoryVariable(category))
        || qEnvironmentVariableIsSet("LANG");
    // Where no variable speaks (a desktop that keeps the locale elsewhere) Qt asks the system.
    return anySet ? name(category, variable) : QLocale::system().name();
}

QLocale OwnerLocale::measurement()
{
    return QLocale(name(Category::measurement));
}

QString OwnerLocale::currencyOf(const QString& localeName)
{
    UChar code[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int length = ucurr_forLocale(localeName.toLatin1().constData(), code, 4, &status);
    if (U_FAILURE(status) || length != 3)
        return QStringLiteral("USD");
    // UChar and QChar are both 16-bit UTF-16 units, so the cast only relabels them.
    return QString(reinterpret_cast<const QChar*>(code), 3);
}

QString OwnerLocale::currency()
{
    return currencyOf(name(Category::monetary));
}

bool OwnerLocale::isCurrencyCode(const QString& code)
{
    if (code.size() != 3)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the enumeration on every return path.
    const std::unique_ptr<UEnumeration, decltype(&uenum_close)> codes(
        ucurr_openISOCurrencies(UCURR_COMMON | UCURR_NON_DEPRECATED, &status), &uenum_close);
    if (U_FAILURE(status))
        return false;
    const QByteArray wanted = code.toLatin1();
    // Codes match case-sensitively, so "eur" fails; null ends the loop at the last code or on an
    // error.
    while (const char* next = uenum_next(codes.get(), nullptr, &status))
        if (wanted == next)
            return true;
    return false;
}
