#include "SessionPrice.h"

#include "History/Money.h"

QString SessionPrice::label() const
{
    return label(Money::userLocale());
}

QString SessionPrice::label(const QString& locale) const
{
    if (const auto* home = std::get_if<Home>(&value))
        return Money::format(home->amount, home->currency, locale);
    if (const auto* receipt = std::get_if<Supercharger>(&value))
        return Money::format(receipt->total, receipt->currency, locale);
    return QStringLiteral("\u2014");
}
