#pragma once

#include <QObject>
#include <QString>

#include "Foundation/Date.h"
#include "Records/CommandRecord.h"

#include <map>
#include <set>

class DesktopNotifier;
class Host;

// What the owner would miss with the host out of sight, told through desktop notices:
// how each command ended, a proposal waiting for their confirmation (with Confirm and
// Decline), a connection problem only they can fix (with its fix), and a Guardian alert.
// Whatever is already known when it starts is not news.
class HostNotices : public QObject {
    Q_OBJECT

public:
    HostNotices(Host& host, DesktopNotifier& notifier, Clock now = systemNow, QObject* parent = nullptr);

private:
    void commandsChanged();
    void alertsChanged();
    void phaseChanged();
    void act(const QString& notice, const QString& action);

    Host& m_host;
    DesktopNotifier& m_notifier;
    Clock m_now;
    std::map<QString, CommandState> m_states;
    std::set<QString> m_alerts;
    QString m_problem;
};
