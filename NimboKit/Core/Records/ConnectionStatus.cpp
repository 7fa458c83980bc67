#include "ConnectionStatus.h"

NIMBO_JSON_INSTANTIATE(ConnectionStatus);
