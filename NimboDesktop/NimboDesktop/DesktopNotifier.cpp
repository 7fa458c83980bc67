/*
 * Turns a notice into an asynchronous Notify call on the bus, or into a tray balloon when the bus
 * is down or the call fails. notify() builds and sends the call, and sent() files the id the
 * server answers with under the notice's key. The two slots use that id to translate the server's
 * signals back into notice keys. m_ids and m_keys hold the same pairs in opposite directions, so a
 * change to one needs the matching change to the other. The outcome is reported through
 * delivered(), either at once or when the reply arrives.
 */
#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>

namespace {
namespace NotificationService {
const QString name = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace NotificationService
const QString defaultAction = QStringLiteral("default");
} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(NotificationService::name, NotificationService::path, NotificationService::interface,
        QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(NotificationService::name, NotificationService::path, NotificationService::interface,
        QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    // Notices sent before this reply arrives go by the assumptions in notify(). The watcher is a
    // child of the notifier and goes with it if the reply never comes.
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(NotificationService::name, NotificationService::path,
            NotificationService::interface, QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        // After an error the optional stays empty, which is not the same as an empty list: the
        // first still offers buttons and escapes the body, the second does neither.
        if (!reply.isError())
            m_capabilities = reply.value();
        call->deleteLater();
    });
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notify(const Notice& notice)
{
    if (m_quiet) {
        emit delivered(notice.key, false);
        return;
    }
    if (!m_bus.isConnected()) {
        emit delivered(notice.key, showBalloon(notice));
        return;
    }
    // Until the server has said what it can do, offer the buttons: a server without them
    // ignores the list.
    QStringList actions;
    if (!m_capabilities || m_capabilities->contains(QStringLiteral("actions"))) {
        // The list is flat, each key followed by its label, so a notice with one action of its own
        // sends four strings.
        actions << defaultAction << notice.title;
        for (const auto& [key, label] : notice.actions)
            actions << key << label;
    }
    // A body may be read as markup: what the server or the car sent is shown as text, never
    // as a link or an image. Until the server has said, it is taken to read markup.
    const bool markup = !m_capabilities || m_capabilities->contains(QStringLiteral("body-markup"));
    // With markup, "<b>" goes out as "&lt;b&gt;" and is drawn as typed. Without it the escapes
    // themselves would show, so the body goes out unchanged.
    const QString body = markup ? notice.body.toHtmlEscaped() : notice.body;
    QVariantMap hints;
    // The server expects urgency as a byte, hence the uchar: 2 is critical, 1 is normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.urgent ? 2 : 1)));
    const auto known = m_ids.find(notice.key);
    QDBusMessage call = QDBusMessage::createMethodCall(
        NotificationService::name, NotificationService::path, NotificationService::interface, QStringLiteral("Notify"));
    // Order and types must match the Notify signature, which is why the numbers are cast. Id 0
    // asks for a new notice, a known id replaces that one, and -1 leaves the time on screen to the
    // server.
    call << QStringLiteral("Nimbo") << uint(known == m_ids.end() ? 0 : known->second) << QString() << notice.title
         << body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The notice is captured by copy, because the caller's reference may be gone when the reply
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, notice](QDBusPendingCallWatcher* answered) { sent(answered, notice); });
}

void DesktopNotifier::sent(QDBusPendingCallWatcher* watcher, const Notice& notice)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        emit delivered(notice.key, showBalloon(notice));
        return;
    }
    const uint id = reply.value();
    // A replacement may come back under a new id. If "a" moves from 7 to 9, the entry for 7 must
    // go before m_ids forgets it, or a late close of 7 would also drop the entry for "a".
    if (const auto old = m_ids.find(notice.key); old != m_ids.end())
        m_keys.erase(old->second);
    m_ids[notice.key] = id;
    m_keys[id] = notice.key;
    emit delivered(notice.key, true);
}

bool DesktopNotifier::showBalloon(const Notice& notice)
{
    if (!m_fallback || !m_fallback->isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    // One key is enough, since a newer balloon takes over the click. The old connection is dropped
    // first so that a click is reported once.
    m_balloonKey = notice.key;
    // One click on the balloon is all it offers: the notice's default action.
    disconnect(m_fallback, &QSystemTrayIcon::messageClicked, this, nullptr);
    connect(m_fallback, &QSystemTrayIcon::messageClicked, this,
        [this] { emit actionInvoked(m_balloonKey, defaultAction); });
    m_fallback->showMessage(
        notice.title, notice.body, notice.urgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    return true;
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    // The signal is broadcast: other programs' notices come through here too.
    const auto it = m_keys.find(id);
    if (it != m_keys.end())
        emit actionInvoked(it->second, action);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    const auto it = m_keys.find(id);
    if (it == m_keys.end())
        return;
    // The key string lives inside the m_keys entry, so that entry is erased last. The next notice
    // with this key then starts with id 0.
    m_ids.erase(it->second);
    m_keys.erase(it);
}
