#pragma once

#include "Foundation/Sleep.h"
#include "Records/LiveStream.h"

#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// The producer of one live stream, until its consumer stops: connects to the server's
// live socket, decodes its frames into the feed in the order they came, and connects
// again after a failure.
QCoro::Task<void> produceLive(QUrl base, QPointer<QNetworkAccessManager> session, LiveFeed feed, Sleep wait);
