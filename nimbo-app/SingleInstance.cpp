#include "SingleInstance.h"

#include "NetworkModule.h"

#include <QLoggingCategory>

#include <utility>

namespace {
constexpr int answerWaitMs = 3000;
Q_LOGGING_CATEGORY(instanceLog, "nimbo.app", QtWarningMsg)
} // namespace

SingleInstance::SingleInstance(const QString& configDir, QObject* parent)
    : QObject(parent)
    , m_configDir(configDir)
    , m_lock(configDir)
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim()
{
    if (m_lock.tryLock())
        return Outcome::first;
    // `nimbo run` (nimbo, or nimbo-tray on a desktop) never listens; an app does, a moment
    // after it took the lock.
    if (const QString holder = m_lock.holder(); holder == u"nimbo" || holder == u"nimbo-tray")
        return Outcome::otherHost;
    const Result<NetworkModule*> network = NetworkModule::load();
    if (!network) {
        qCWarning(instanceLog).noquote() << network.error().message;
        return Outcome::otherHost;
    }
    return (*network)->askToRaise(HostLock::socketName(m_configDir), answerWaitMs) ? Outcome::raisedOther
                                                                                   : Outcome::otherHost;
}

void SingleInstance::listen()
{
    if (!m_lock.isLocked() || std::exchange(m_listening, true))
        return;
    const Result<NetworkModule*> network = NetworkModule::load();
    if (!network) {
        qCWarning(instanceLog).noquote() << network.error().message;
        return;
    }
    const QString name = HostLock::socketName(m_configDir);
    if (Result<Done> listening = (*network)->listenForRaise(this, name, [this] { emit raiseRequested(); }); !listening)
        qCWarning(instanceLog).noquote() << listening.error().message;
}
