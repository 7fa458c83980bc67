#include "Receipt.h"

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

class Cursor {
public:
    explicit Cursor(QStringView text)
        : m_text(text)
    {
    }
    // Exactly `count` digits.
    std::optional<int> digits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_at >= m_text.size() || !m_text[m_at].isDigit() || m_text[m_at].unicode() > '9')
                return std::nullopt;
            value = value * 10 + (m_text[m_at++].unicode() - '0');
        }
        return value;
    }
    bool take(char16_t c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool atEnd() const { return m_at == m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_at = 0;
};

} // namespace

std::optional<Date> Receipt::parseDateTime(QStringView text)
{
    Cursor c(text);
    const auto year = c.digits(4);
    if (!year || !c.take(u'-'))
        return std::nullopt;
    const auto month = c.digits(2);
    if (!month || !c.take(u'-'))
        return std::nullopt;
    const auto day = c.digits(2);
    if (!day || !(c.take(u'T') || c.take(u't')))
        return std::nullopt;
    const auto hour = c.digits(2);
    if (!hour || !c.take(u':'))
        return std::nullopt;
    const auto minute = c.digits(2);
    if (!minute || !c.take(u':'))
        return std::nullopt;
    const auto second = c.digits(2);
    if (!second)
        return std::nullopt;
    int offsetMinutes = 0;
    if (!(c.take(u'Z') || c.take(u'z'))) {
        const int sign = c.take(u'+') ? 1 : c.take(u'-') ? -1 : 0;
        const auto oh = sign ? c.digits(2) : std::nullopt;
        if (!oh)
            return std::nullopt;
        c.take(u':');
        const auto om = c.digits(2);
        if (!om || *oh > 23 || *om > 59)
            return std::nullopt;
        offsetMinutes = sign * (*oh * 60 + *om);
    }
    if (!c.atEnd())
        return std::nullopt;
    static constexpr int monthDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    if (*day > monthDays[*month - 1] + (*month == 2 && isLeap(*year)))
        return std::nullopt;
    const long long days = daysFromCivil(*year, unsigned(*month), unsigned(*day));
    const double seconds = double(days) * 86400 + *hour * 3600 + *minute * 60 + *second - offsetMinutes * 60;
    return Date::fromUnixSeconds(seconds);
}

std::optional<Date> Receipt::start(const SuperchargerSession& receipt)
{
    return parseDateTime(receipt.chargeStartDateTime);
}

std::optional<Date> Receipt::stop(const SuperchargerSession& receipt)
{
    return receipt.chargeStopDateTime ? parseDateTime(*receipt.chargeStopDateTime) : std::nullopt;
}

double Receipt::totalDue(const SuperchargerSession& receipt)
{
    double total = 0;
    for (const auto& fee : receipt.fees)
        total += fee.totalDue.value_or(0);
    return total;
}

QString Receipt::currency(const SuperchargerSession& receipt)
{
    if (receipt.fees.empty() || !receipt.fees.front().currencyCode)
        return QStringLiteral("USD");
    return *receipt.fees.front().currencyCode;
}

std::optional<double> Receipt::kwh(const SuperchargerSession& receipt)
{
    std::optional<double> sum;
    for (const auto& fee : receipt.fees) {
        if (fee.feeType != u"CHARGING" || !fee.uom || fee.uom->toLower() != u"kwh")
            continue;
        sum = sum.value_or(0) + fee.usageBase.value_or(0) + fee.usageTier1.value_or(0) + fee.usageTier2.value_or(0)
            + fee.usageTier3.value_or(0) + fee.usageTier4.value_or(0);
    }
    return sum;
}
