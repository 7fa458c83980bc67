#include "NimboServer.h"
