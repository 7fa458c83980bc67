/*
 * Gives a listed car its display text and a hash over the same three fields that its equality
 * compares, so equal records hash alike.
 */
#include "VehicleChoice.h"

QString VehicleChoice::label() const
{
    if (name)
        return *name;
    return QString(u"Tesla \u00B7\u00B7\u00B7" + vin.right(4));
}

size_t qHash(const VehicleChoice& choice, size_t seed) noexcept
{
    return qHashMulti(
        seed, choice.vin, choice.name.value_or(QString()), choice.name.has_value(), static_cast<int>(choice.state));
}

NIMBO_JSON_INSTANTIATE(VehicleChoice);
