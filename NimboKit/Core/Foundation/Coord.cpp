#include "Coord.h"

NIMBO_JSON_INSTANTIATE(Coord);
