#include "BufferedReading.h"

NIMBO_JSON_INSTANTIATE(BufferedReading);
