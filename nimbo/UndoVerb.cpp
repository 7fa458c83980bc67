#include "StoreVerbs.h"

int runUndo(const QStringList& args)
{
    return StoreVerbs::runDecision(StoreVerbs::Decision::undo, args);
}
