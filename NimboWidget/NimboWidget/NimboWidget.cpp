#include "NimboWidget.h"
