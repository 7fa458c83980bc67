#pragma once

#include "Foundation/Date.h"

#include <QString>

// How long ago a reading was taken, in a few characters.
namespace Age {
// Beyond this a reading counts as stale.
inline constexpr double staleAfter = 900;

// "just now", "2 min ago", "5 h ago", "3 d ago"; a date in the future reads "just now".
QString text(Date date, Date now);
} // namespace Age
