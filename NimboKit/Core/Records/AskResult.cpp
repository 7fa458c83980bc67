#include "AskResult.h"

NIMBO_JSON_INSTANTIATE(AskResult);
