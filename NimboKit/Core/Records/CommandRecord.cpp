#include "CommandRecord.h"

#include "Records/Policy.h"

QString CommandRecord::title(const QString& command)
{
    return Policy::title(command);
}

NIMBO_JSON_INSTANTIATE(CommandRecord);
