#include "StoreVerbs.h"

int runDecline(const QStringList& args)
{
    return StoreVerbs::runDecision(StoreVerbs::Decision::decline, args);
}
