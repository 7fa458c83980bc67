/*
 * Hands out one process-wide decode pool, created on first use.
 */
#include "OffMainThread.h"

Q_GLOBAL_STATIC(QThreadPool, decodePool)

QThreadPool* offMainThreadPool()
{
    return decodePool();
}
