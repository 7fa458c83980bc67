#include "Mood.h"

QString label(Mood mood)
{
    switch (mood) {
    case Mood::asleep: return QStringLiteral("Asleep");
    case Mood::parked: return QStringLiteral("Parked");
    case Mood::charging: return QStringLiteral("Charging");
    case Mood::driving: return QStringLiteral("Driving");
    case Mood::alert: return QStringLiteral("Needs you");
    }
    return {};
}
