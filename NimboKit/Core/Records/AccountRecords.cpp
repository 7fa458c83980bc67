#include "AccountRecords.h"

NIMBO_JSON_INSTANTIATE(Connection);
NIMBO_JSON_INSTANTIATE(Blocker);
NIMBO_JSON_INSTANTIATE(PreflightResult);
