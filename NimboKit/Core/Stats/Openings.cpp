/*
 * Lists the open positions as words for people, testing the flags in declaration order so the
 * result is stable.
 */
#include "Openings.h"

QStringList Openings::openNames() const
{
    QStringList names;
    if (driverFront)
        names << QStringLiteral("driver front");
    if (driverRear)
        names << QStringLiteral("driver rear");
    if (passengerFront)
        names << QStringLiteral("passenger front");
    if (passengerRear)
        names << QStringLiteral("passenger rear");
    return names;
}
