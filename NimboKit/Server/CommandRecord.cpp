#include "CommandRecord.h"

#include "CarStore/Policy.h"

QString CommandRecord::title(const QString& command)
{
    return Policy::title(command);
}
