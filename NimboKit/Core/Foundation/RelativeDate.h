#pragma once

#include "Date.h"

#include <QLocale>
#include <QString>

// A date relative to now in words, in the owner's language: "5 minutes ago",
// "yesterday", "last week", "now", "in 2 hours". Named forms are used where the
// language has them; units are spelt out in full. The calendar and its days follow
// the process time zone.
namespace RelativeDate {
QString named(Date date, Date now, const QLocale& locale = QLocale());
} // namespace RelativeDate
