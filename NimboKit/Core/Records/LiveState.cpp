#include "LiveState.h"

NIMBO_JSON_INSTANTIATE(LiveState);
