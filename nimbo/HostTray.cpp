/*
 * Mirrors the host's state in a tray icon and turns menu clicks into calls on the connection and
 * the store. Signals from the connection and the host lead to update(), which redraws the icon and
 * tooltip and then rebuilds the menu; a change in the store's commands rebuilds the menu alone.
 * Nothing is cached between updates: each one reads the current state again.
 */
#include "HostTray.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Host/Host.h"
#include "NimboRing/NimboGlyph.h"
#include "Stats/CarStats.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cmath>

namespace {
// Commands the policy lets the owner send by hand and that are harmless to repeat.
const std::pair<const char*, const char*> safeCommands[] = {
    { "door_lock", "Lock" },
    { "auto_conditioning_start", "Start climate" },
    { "auto_conditioning_stop", "Stop climate" },
};
} // namespace

HostTray::HostTray(Host& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
    // Returning here leaves both pointers null and no signal connected, so update() and
    // rebuildMenu() never run without an icon and a menu.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_menu = new QMenu();
    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(m_menu);
    CarConnection& connection = m_host.connection();
    connect(&connection, &CarConnection::phaseChanged, this, &HostTray::update);
    connect(&connection, &CarConnection::statsChanged, this, &HostTray::update);
    connect(&connection, &CarConnection::carStateChanged, this, &HostTray::update);
    connect(&m_host, &Host::writeProblemChanged, this, &HostTray::update);
    // The store may be absent. Its commands affect neither glyph nor tooltip, so the menu is
    // enough.
    if (CarStore* store = m_host.store())
        connect(store, &CarStore::commandsChanged, this, &HostTray::rebuildMenu);
    update();
    m_icon->show();
}

HostTray::~HostTray()
{
    // A QMenu takes only a widget as parent and setContextMenu() does not take ownership, so the
    // menu is deleted by hand. The icon is a child of this object and goes with it.
    delete m_menu;
}

void HostTray::update()
{
    const CarConnection& connection = m_host.connection();
    const std::optional<CarStats>& stats = connection.stats();
    NimboGlyph glyph;
    QString tip = QStringLiteral("Nimbo: ") + connection.phase().progressLine();
    if (stats) {
        glyph.mood = stats->mood(connection.carState());
        // An unknown level draws as 0, while an unknown battery is left out of the tooltip. A
        // battery of 79.6 reads "battery 80 %".
        glyph.level = stats->level().value_or(0);
        if (const auto battery = stats->battery.value())
            tip += QStringLiteral(", battery %1 %").arg(std::lround(*battery));
    }
    if (const QString problem = m_host.writeProblem(); !problem.isEmpty())
        tip += u'\n' + problem;
    m_icon->setIcon(glyph.icon());
    m_icon->setToolTip(tip);
    rebuildMenu();
}

void HostTray::rebuildMenu()
{
    CarConnection& connection = m_host.connection();
    // Clearing also deletes the old actions, which the menu owns, so no pointer to an action may
    // be kept across a rebuild.
    m_menu->clear();
    if (const auto* failed = connection.phase().as<ConnectionPhase::Failed>()) {
        // Copied, because the lambda below runs at a later click, when the phase that held this
        // fix may be gone.
        const FixAction fix = failed->problem.fix;
        m_menu->addAction(failed->problem.message)->setEnabled(false);
        // For allowThisMac the disabled message above stands alone, without an entry to click.
        if (fix.kind != FixAction::Kind::allowThisMac)
            m_menu->addAction(fix.title(systemNow()), this, [&connection, fix] { connection.perform(fix); });
        m_menu->addSeparator();
    }
    m_menu->addAction(QStringLiteral("Refresh now"), this, [&connection] { connection.refresh(); });
    m_menu->addAction(QStringLiteral("Wake the car"), this, [&connection] { connection.wakeTapped(); });
    if (CarStore* store = m_host.store()) {
        m_menu->addSeparator();
        // The lambda owns its command name as a QString and holds the store by pointer.
        for (const auto& [command, title] : safeCommands)
            m_menu->addAction(QString::fromUtf8(title), this, [store, name = QString::fromLatin1(command)] {
                store->send(name, {}, QStringLiteral("Asked from the tray"));
            });
        // Offered only while the store reports a command in its undo window. The record is copied
        // into the lambda, so the click undoes the command named in the title, even if a newer one
        // has come since.
        if (const std::optional<CommandRecord> undoable = store->inUndoWindow())
            m_menu->addAction(QStringLiteral("Undo %1").arg(undoable->title()), this,
                [store, record = *undoable] { store->undo(record); });
    }
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit Nimbo"), this, [] { QCoreApplication::quit(); });
}
