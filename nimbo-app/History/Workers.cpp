/*
 * Hands out one process-wide thread pool, made on first use.
 */
#include "Workers.h"

#include <QThreadPool>

Q_GLOBAL_STATIC(QThreadPool, historyPool)

QThreadPool* Workers::pool()
{
    return historyPool();
}
