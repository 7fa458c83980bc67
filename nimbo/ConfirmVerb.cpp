#include "StoreVerbs.h"

int runConfirm(const QStringList& args)
{
    return StoreVerbs::runDecision(StoreVerbs::Decision::confirm, args);
}
