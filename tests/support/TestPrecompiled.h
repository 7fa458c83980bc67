// What nearly every test includes, compiled once into a header that all tests share.
// Only headers that read the same in every test belong here: <QTest> and anything that
// looks at which Qt modules a test links (QT_GUI_LIB, QT_WIDGETS_LIB, ...) do not, or the
// compiler rejects the shared header for the tests whose modules differ.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include "Foundation/AsyncEvent.h"
#include "Foundation/Date.h"
#include "Foundation/JSONCodec.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"
#include "Foundation/SettingsStore.h"
#include "Records/CommandRecord.h"
#include "Records/LiveMessage.h"
#include "Script.h"
#include "TaskRunner.h"
#include "TestSupport.h"
#include "VirtualTime.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
