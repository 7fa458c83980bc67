/*
 * Supplies the instantiation matching the header's NIMBO_JSON_EXTERN for tyre pressures.
 */
#include "Tires.h"

NIMBO_JSON_INSTANTIATE(Tires);
