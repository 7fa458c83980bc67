#pragma once

#include "Foundation/Date.h"
#include "Records/SuperchargerSession.h"

#include <QString>

#include <optional>

// What a fast-charging receipt amounts to.
namespace Receipt {

// "chargeStartDateTime" as an instant; nothing when it is not an ISO 8601 date-time with
// a time zone ("2024-05-01T14:03:00Z", "2024-05-01T16:03:00+02:00").
std::optional<Date> start(const SuperchargerSession& receipt);
// "chargeStopDateTime" the same way; nothing when missing or unreadable.
std::optional<Date> stop(const SuperchargerSession& receipt);
// The sum of the fees' amounts due (0 when none has one).
double totalDue(const SuperchargerSession& receipt);
// The first fee's currency; "USD" when it has none.
QString currency(const SuperchargerSession& receipt);
// The energy billed on the charging lines measured in kWh; nothing when there is none.
std::optional<double> kwh(const SuperchargerSession& receipt);

// An internet date-time (RFC 3339 without fractional seconds) as an instant.
std::optional<Date> parseDateTime(QStringView text);

} // namespace Receipt
