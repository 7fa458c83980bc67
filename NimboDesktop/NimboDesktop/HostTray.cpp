/*
 * Shows the host's state as a tray icon, a tooltip and a menu, all rebuilt from the connection,
 * the store and the clock on each update(). Signals and two timers lead to update(), which
 * composes the tooltip and glyph, has entries() describe the wanted menu as plain data, and lets
 * syncMenu() change the real menu to match. scheduleNextChange() then arms a timer for the moment
 * the next undo window closes, which leads back to update(). Entry keys tie the data to the living
 * actions, so they must be unique within a list and stable from one update to the next.
 */
#include "HostTray.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Host/Host.h"
#include "NimboRing/NimboGlyph.h"
#include "Stats/Age.h"
#include "Stats/CarStats.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
// Commands the policy lets the owner send by hand and that are harmless to repeat.
const std::pair<const char*, const char*> safeCommands[] = {
    { "door_lock", "Lock" },
    { "auto_conditioning_start", "Start climate" },
    { "auto_conditioning_stop", "Stop climate" },
};

// "80 % · 212 mi · Parked": what a glance needs, without the parts the car did not report.
QString carLine(const CarStats& stats, CarState state)
{
    QStringList parts;
    // A missing value drops its part along with the separator, and a battery of 79.6 reads "80 %".
    // The mood is added in every case, so the line is never without a part.
    if (const auto battery = stats.battery.value())
        parts << QStringLiteral("%1 %").arg(std::lround(*battery));
    if (const auto range = stats.range.value())
        parts << stats.units.formatDistance(*range, 0);
    parts << label(stats.mood(state));
    return parts.join(QStringLiteral(" \u00b7 "));
}

bool inUndoWindow(const CommandRecord& record, Date now)
{
    // The test that sendAt is present comes before its use, and undoable() relies on it too. A
    // command due exactly now no longer counts.
    return record.state == CommandState::scheduled && record.sendAt && *record.sendAt > now.unixMillis();
}

// Scheduled commands that can still be undone, the one sent soonest first.
std::vector<CommandRecord> undoable(const CarStore& store, Date now)
{
    std::vector<CommandRecord> records;
    for (const auto& [id, record] : store.commands())
        if (inUndoWindow(record, now))
            records.push_back(record);
    // Reading sendAt unchecked is sound here because inUndoWindow() let through only records that
    // have one. Commands due at the same moment keep the store's order.
    std::ranges::stable_sort(records, {}, [](const CommandRecord& r) { return *r.sendAt; });
    return records;
}
} // namespace

HostTray::HostTray(Host& host, Clock now, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_now(std::move(now))
    , m_menu(new QMenu())
    , m_ages(new QTimer(this))
    , m_undoEnds(new QTimer(this))
{
    m_menu->setTitle(QStringLiteral("Nimbo"));
    m_quit = new QAction(QStringLiteral("Quit Nimbo"), m_menu);
    connect(m_quit, &QAction::triggered, this, &HostTray::quitRequested);

    CarConnection& connection = m_host.connection();
    connect(&connection, &CarConnection::phaseChanged, this, &HostTray::update);
    connect(&connection, &CarConnection::statsChanged, this, &HostTray::update);
    connect(&connection, &CarConnection::carStateChanged, this, &HostTray::update);
    connect(&m_host, &Host::writeProblemChanged, this, &HostTray::update);
    if (CarStore* store = m_host.store())
        connect(store, &CarStore::commandsChanged, this, &HostTray::update);
    // "Read 3 min ago" ages while nothing else happens.
    m_ages->setInterval(30 * 1000);
    connect(m_ages, &QTimer::timeout, this, &HostTray::update);
    m_ages->start();
    // Single shot, because update() arms it afresh for whichever undo window closes next.
    m_undoEnds->setSingleShot(true);
    connect(m_undoEnds, &QTimer::timeout, this, &HostTray::update);

    // Without a tray m_icon stays null, and each later use of it is guarded, while the menu and
    // tooltip are still built.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click that asks for the context menu has a different reason and must not toggle
            // the window as well.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                emit activated();
        });
    }
    // Runs before show(), so the icon already has its glyph and tooltip when it first appears.
    update();
    if (m_icon)
        m_icon->show();
}

HostTray::~HostTray()
{
    // The menu was created without a parent, so nothing else deletes it. The actions made as its
    // children go with it.
    delete m_menu;
}

QAction* HostTray::addHostAction(const QString& text)
{
    auto* action = new QAction(text, m_menu);
    // Kept as a QPointer, so an action deleted elsewhere turns null and syncMenu() can drop it
    // from the list.
    m_hostActions.emplace_back(action);
    update();
    return action;
}

void HostTray::update()
{
    // The clock is read once, so the tooltip, the menu and the timer agree on the reading's age
    // and on which undo windows are still open.
    const Date now = m_now();
    const CarConnection& connection = m_host.connection();
    const std::optional<CarStats>& stats = connection.stats();
    const ConnectionPhase& phase = connection.phase();

    QStringList tip;
    if (stats) {
        tip << stats->name.value().value_or(QStringLiteral("Your car"));
        tip << carLine(*stats, connection.carState());
        tip << QStringLiteral("Read ") + Age::text(stats->readAt, now);
    } else {
        tip << QStringLiteral("Nimbo");
    }
    if (phase.kind() != ConnectionPhase::Case::connected)
        tip << phase.progressLine();
    // A failed phase adds two lines, its progress line above and then the message of the problem
    // itself.
    if (const auto* failed = phase.as<ConnectionPhase::Failed>())
        tip << failed->problem.message;
    if (const QString problem = m_host.writeProblem(); !problem.isEmpty())
        tip << problem;
    m_toolTip = tip.join(u'\n');

    if (m_icon) {
        NimboGlyph glyph;
        if (stats) {
            glyph.mood = stats->mood(connection.carState());
            glyph.level = stats->level().value_or(0);
        }
        // Setting an equal icon or tooltip still repaints the tray item on some desktops.
        // A tooltip that looks like markup (a car's name from the server can) would be drawn
        // as markup: then it goes as rich text that shows those characters as they are.
        const QString shown = Qt::mightBeRichText(m_toolTip) ? Qt::convertFromPlainText(m_toolTip) : m_toolTip;
        if (m_icon->toolTip() != shown)
            m_icon->setToolTip(shown);
        // The mood fills the upper 32 bits and the level, in thousandths, the lower ones: a level
        // of 0.8 is stored as 800. A change too small to alter the rounded level does not redraw
        // the icon.
        const qint64 glyphKey = (qint64(glyph.mood) << 32) | qint64(std::lround(glyph.level * 1000));
        if (glyphKey != m_glyphKey) {
            m_glyphKey = glyphKey;
            m_icon->setIcon(glyph.icon());
        }
    }
    syncMenu(entries(now));
    scheduleNextChange(now);
}

// Describes the menu from top to bottom without touching it. Host actions and Quit are not in the
// list, since syncMenu() appends them itself.
std::vector<HostTray::Entry> HostTray::entries(Date now) const
{
    std::vector<Entry> list;
    // These entries are text only: they are disabled and have nothing to run.
    auto info = [&list](QString key, QString text) { list.push_back({ std::move(key), std::move(text), false }); };
    auto separator = [&list](QString key) { list.push_back({ std::move(key), {}, false, true }); };

    CarConnection& connection = m_host.connection();
    const std::optional<CarStats>& stats = connection.stats();
    if (stats) {
        info(QStringLiteral("car.name"), stats->name.value().value_or(QStringLiteral("Your car")));
        info(QStringLiteral("car.line"), carLine(*stats, connection.carState()));
        info(QStringLiteral("car.age"), QStringLiteral("Read ") + Age::text(stats->readAt, now));
    }
    const ConnectionPhase& phase = connection.phase();
    if (phase.kind() != ConnectionPhase::Case::connected)
        info(QStringLiteral("phase"), phase.progressLine());
    if (const auto* failed = phase.as<ConnectionPhase::Failed>()) {
        // Copied, because the click comes later, when the phase that held this fix may already
        // have been replaced.
        const FixAction fix = failed->problem.fix;
        info(QStringLiteral("problem"), failed->problem.message);
        // This kind of fix gets no entry to click, though the problem's message above is still
        // shown.
        if (fix.kind != FixAction::Kind::allowThisMac)
            list.push_back({ QStringLiteral("fix"), fix.title(now), true,
                false, [&connection, fix] { connection.perform(fix); } });
    }
    if (const QString problem = m_host.writeProblem(); !problem.isEmpty())
        info(QStringLiteral("writeProblem"), problem);

    CarStore* store = m_host.store();
    if (store) {
        const std::vector<CommandRecord> proposals = store->pendingConfirm();
        const std::vector<CommandRecord> scheduled = undoable(*store, now);
        // The separator appears only when something follows it, so an idle menu has no empty
        // section.
        if (!proposals.empty() || !scheduled.empty())
            separator(QStringLiteral("-waiting"));
        for (const CommandRecord& record : proposals) {
            const QString title = record.title();
            info(QStringLiteral("proposal:") + record.id,
                record.reason.isEmpty() ? QString(title + u'?') : QString(title + QStringLiteral("? ") + record.reason));
            // The record's id is part of the key, so two proposals with the same title remain
            // separate entries. The lambda holds its own copy of the record, as the vector is gone
            // by the time of the click.
            list.push_back({ QStringLiteral("confirm:") + record.id, QStringLiteral("Confirm ") + title, true, false,
                [store, record] { store->confirm(record); } });
            list.push_back({ QStringLiteral("decline:") + record.id, QStringLiteral("Decline ") + title, true, false,
                [store, record] { store->decline(record); } });
        }
        for (const CommandRecord& record : scheduled)
            list.push_back({ QStringLiteral("undo:") + record.id, QStringLiteral("Undo ") + record.title(), true,
                false, [store, record] { store->undo(record); } });
    }

    separator(QStringLiteral("-reads"));
    list.push_back({ QStringLiteral("refresh"), QStringLiteral("Refresh now"), true, false,
        [&connection] { connection.refresh(); } });
    list.push_back({ QStringLiteral("wake"), QStringLiteral("Wake the car"), true, false,
        [&connection] { connection.wakeTapped(); } });
    if (store) {
        separator(QStringLiteral("-commands"));
        // The keys come from the command names, such as "send:door_lock", so each command may
        // appear only once in the table.
        for (const auto& [command, title] : safeCommands)
            list.push_back({ QStringLiteral("send:") + QString::fromLatin1(command), QString::fromUtf8(title), true,
                false, [store, name = QString::fromLatin1(command)] {
                    store->send(name, {}, QStringLiteral("Asked from the tray"));
                } });
    }
    return list;
}

// Matches the menu to the wanted list by key: known actions are reused, new ones created and the
// rest removed, and then the order is put right.
void HostTray::syncMenu(const std::vector<Entry>& wanted)
{
    QList<QAction*> order;
    std::map<QString, QAction*> kept;
    // Refilled from scratch, so a click that arrives for an entry no longer listed finds nothing
    // to run.
    m_runs.clear();
    for (const Entry& entry : wanted) {
        QAction* action = nullptr;
        if (const auto it = m_actions.find(entry.key); it != m_actions.end())
            action = it->second;
        else {
            action = new QAction(m_menu);
            // Set only at creation, so a key must not change between being a separator and being
            // an entry.
            action->setSeparator(entry.separator);
            connect(action, &QAction::triggered, this, [this, key = entry.key] {
                // Looked up at the click: the entry's record may have moved on since it was made.
                if (const auto run = m_runs.find(key); run != m_runs.end() && run->second)
                    run->second();
            });
        }
        if (action->text() != entry.text)
            action->setText(entry.text);
        if (action->isEnabled() != entry.enabled)
            action->setEnabled(entry.enabled);
        m_runs[entry.key] = entry.run;
        kept[entry.key] = action;
        order << action;
    }
    for (auto& [key, action] : m_actions)
        if (!kept.contains(key)) {
            // Taken out of the menu now, although deleted later, so that the ordering pass below
            // does not meet it.
            m_menu->removeAction(action);
            // Later: the click that made it go may still be on its way through it.
            action->deleteLater();
        }
    m_actions = std::move(kept);

    std::erase_if(m_hostActions, [](const QPointer<QAction>& a) { return a.isNull(); });
    if (!m_hostActions.empty()) {
        // Both separators are created once and reused, like the keyed entries, so later updates
        // find them already in place.
        if (!m_hostSeparator) {
            m_hostSeparator = new QAction(m_menu);
            m_hostSeparator->setSeparator(true);
        }
        order << m_hostSeparator;
        for (const QPointer<QAction>& action : m_hostActions)
            order << action.data();
    }
    if (!m_quitSeparator) {
        m_quitSeparator = new QAction(m_menu);
        m_quitSeparator->setSeparator(true);
    }
    order << m_quitSeparator << m_quit;

    // Moves only what is out of place: an open menu keeps its entries, and its highlight.
    for (qsizetype i = 0; i < order.size(); ++i) {
        // Read again on each pass, because every insertion shifts the positions after it.
        const QList<QAction*> current = m_menu->actions();
        if (i < current.size() && current[i] == order[i])
            continue;
        // Inserting an action the menu already has moves it, and a null position appends. With A,
        // C on screen and A, B, C wanted, A stays, B goes in before C, and C is then already in
        // place.
        m_menu->insertAction(i < current.size() ? current[i] : nullptr, order[i]);
    }
}

void HostTray::scheduleNextChange(Date now)
{
    CarStore* store = m_host.store();
    if (!store) {
        m_undoEnds->stop();
        return;
    }
    const std::vector<CommandRecord> scheduled = undoable(*store, now);
    if (scheduled.empty()) {
        m_undoEnds->stop();
        return;
    }
    // The list is sorted, so the front record closes first, and undoable() kept only times after
    // now, so the difference is positive.
    const double untilMs = *scheduled.front().sendAt - now.unixMillis();
    // Rounded up so the timer is not set for less than the time left: 250.3 ms becomes 251. The
    // upper limit is one hour, so a command due in three hours just causes an update after one,
    // which arms the timer again.
    m_undoEnds->start(int(std::clamp(std::ceil(untilMs), 1.0, 60.0 * 60 * 1000)));
}
