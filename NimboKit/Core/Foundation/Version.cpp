#include "Version.h"

QString Version::number()
{
    return QStringLiteral(NIMBO_VERSION);
}
