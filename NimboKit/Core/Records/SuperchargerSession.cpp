#include "SuperchargerSession.h"

NIMBO_JSON_INSTANTIATE(SuperchargerSession);
