// The tray's menu and tooltip against a host fed by scripted servers, drawn offscreen:
// what the owner reads at the top, what waits for them, and a menu that stays usable
// (the same actions, never emptied) while readings, frames and phases stream in.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "FakeCarLink.h"
#include "FakeCarService.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboDesktop/HostTray.h"
#include "Records/LiveMessage.h"
#include "Foundation/JSONTree.h"
#include "VirtualTime.h"

using namespace TestSupport;

namespace {

// Counts what happens to a menu's list of actions.
class ActionEvents : public QObject {
public:
    // Counting begins here, so actions already in the menu are not included. The menu must be
    // alive at this point; Qt drops the filter by itself when this object goes.
    explicit ActionEvents(QMenu* menu) { menu->installEventFilter(this); }
    int added = 0;
    int removed = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A changed text or enabled state sends a different event, ActionChanged, and is
        // deliberately not counted: only entries that come or go matter.
        if (event->type() == QEvent::ActionAdded)
            ++added;
        else if (event->type() == QEvent::ActionRemoved)
            ++removed;
        // Returning true would swallow the event and keep the menu from laying out its own
        // actions.
        return false;
    }
};

// Separators are written as "---", so a comparison covers their place in the menu as well.
QStringList texts(const QMenu* menu)
{
    QStringList list;
    for (const QAction* action : menu->actions())
        list << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return list;
}

// Gives the first entry with this exact text, or null when there is none, which the tests use to
// see that an entry has gone. The menu keeps ownership.
QAction* actionNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// sendAtMs is in milliseconds on the same scale as the virtual clock. It is the moment the command
// goes out, and so the end of its time for Undo.
CommandRecord scheduled(const QString& id, const QString& command, double sendAtMs)
{
    CommandRecord r = FakeCarService::record(id, CommandState::scheduled);
    r.command = command;
    r.sendAt = sendAtMs;
    return r;
}

} // namespace

// Every test gets a new clock, link, service and host from init(); only the sample text is shared.
// The tests keep their own pointers to the fakes so they can script answers after the host is
// built.
class TestHostTray : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualTime> m_time;
    std::shared_ptr<FakeCarLink> m_link;
    std::shared_ptr<FakeCarService> m_service;
    std::unique_ptr<Host> m_host;
    // Read once and never altered: read() works on a copy.
    QByteArray m_sample;

    // A read of the sample car, fetched now, with its battery at `battery` percent.
    VehicleRead read(double battery) const
    {
        QByteArray bytes = m_sample;
        const QByteArray level = "\"battery_level\": " + QByteArray::number(battery);
        // A plain text replacement, which would silently do nothing if the sample were written
        // differently; initTestCase() checks for this exact text. Only the level changes, so the
        // range stays at 242 mi whatever the battery says.
        bytes.replace(QByteArray("\"battery_level\": 78"), level);
        auto tree = JSONTree::decode(bytes);
        // Stamped with the virtual time of the call, so the tray shows it as just read until the
        // clock moves on.
        return VehicleRead { CarState::online, std::nullopt, m_time->now().unixMillis(), *tree };
    }

    // Runs the host's status check against a car that answers with the sample read.
    void connectCar()
    {
        // Cached and fresh reads get the same answer, so the outcome does not depend on which one
        // the host asks for.
        m_link->cachedScript.otherwise = read(78);
        m_link->freshScript.otherwise = read(78);
        m_time->run(m_host->connection().start());
        QCOMPARE(m_host->connection().phase().kind(), ConnectionPhase::Case::connected);
    }

    void frame(Snapshot snapshot) { m_host->store()->apply(LiveMessage { std::move(snapshot) }); }
    void frame(CommandRecord record) { m_host->store()->apply(LiveMessage { std::move(record) }); }

private slots:
    void initTestCase()
    {
        QFile sample(QStringLiteral(NIMBO_SAMPLES "/vehicle-data.json"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        m_sample = sample.readAll();
        // Guards the replacement in read(), which relies on this text being present.
        QVERIFY(m_sample.contains("\"battery_level\": 78"));
    }

    void init()
    {
        // A fixed start keeps ages and Undo times independent of the real clock.
        m_time = std::make_unique<VirtualTime>(Date::fromUnixSeconds(1'765'880'000));
        m_link = std::make_shared<FakeCarLink>(m_time.get());
        m_service = std::make_shared<FakeCarService>(m_time.get());
        Host::Options options;
        options.link = m_link;
        options.service = m_service;
        options.defaults = std::make_shared<MemorySettingsStore>();
        options.shared = std::make_shared<MemorySettingsStore>();
        options.now = m_time->clock();
        options.sleep = m_time->sleeper();
        m_host = std::make_unique<Host>(std::move(options));
    }

    void cleanup()
    {
        // The host goes first because it uses the fakes, and the clock last because the fakes hold
        // a bare pointer to it. The trays are locals of the tests and are already gone.
        m_host.reset();
        m_service.reset();
        m_link.reset();
        m_time.reset();
    }

    void carAtTheTopAndInTheTooltip()
    {
        HostTray tray(*m_host, m_time->clock());
        QCOMPARE(texts(tray.menu()).first(), QStringLiteral("Checking"));

        connectCar();
        const QStringList top = texts(tray.menu()).mid(0, 3);
        QCOMPARE(top,
            (QStringList { QStringLiteral("Blue"), QStringLiteral("78 % \u00b7 242 mi \u00b7 Charging"),
                QStringLiteral("Read just now") }));
        // The three lines about the car are for reading only, so they are disabled and cannot be
        // triggered.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!tray.menu()->actions()[i]->isEnabled());
        QCOMPARE(tray.toolTip(), top.join(u'\n'));

        // The age moves on with the clock, and a settled problem shows under the car.
        m_time->jump(3 * 60 + 5);
        // 185 seconds have passed, which reads as 3 min. Calling update() makes the tray work out
        // the age again from the clock.
        tray.update();
        QCOMPARE(texts(tray.menu())[2], QStringLiteral("Read 3 min ago"));
        m_time->run(m_host->connection().networkChanged(false));
        // The problem takes the fourth place, right below the three car lines, and is added to the
        // tooltip in the same order.
        QCOMPARE(texts(tray.menu())[3], QStringLiteral("Offline"));
        QCOMPARE(tray.toolTip(),
            QStringLiteral("Blue\n78 % \u00b7 242 mi \u00b7 Charging\nRead 3 min ago\nOffline"));
    }

    // An open menu must survive readings, frames and phase changes: the same actions,
    // updated in place, nothing removed or added that did not come or go.
    void menuIsUpdatedInPlace()
    {
        HostTray tray(*m_host, m_time->clock());
        connectCar();
        Snapshot snapshot = FakeCarService::parkedSnapshot();
        // The command is due in 60 s and the loop below moves the clock by only 5 s, so its Undo
        // entry stays and the list has no reason to change.
        snapshot.pending = { scheduled(QStringLiteral("c1"), QStringLiteral("door_lock"),
            m_time->now().unixMillis() + 60'000) };
        frame(snapshot);

        QMenu* menu = tray.menu();
        // popup() returns at once, unlike exec(), so the test can go on feeding data while the
        // menu is open.
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QList<QAction*> before = menu->actions();
        // A new action could land at the address of a deleted one and pass a comparison of bare
        // pointers. A QPointer turns null on deletion and shows the difference.
        QList<QPointer<QAction>> watched;
        for (QAction* action : before)
            watched << action;
        // Made after the menu was filled, so both counts start from zero.
        ActionEvents events(menu);

        for (int i = 0; i < 5; ++i) {
            m_time->jump(1);
            m_host->apply(read(78));
            frame(snapshot);
            tray.update();
        }
        // The same pointers in the same order: five rounds of unchanged data must not rebuild the
        // list.
        QCOMPARE(menu->actions(), before);
        QCOMPARE(events.added, 0);
        QCOMPARE(events.removed, 0);

        // A new battery level changes one line's text, in its own action.
        QAction* line = before[1];
        m_host->apply(read(79));
        QCOMPARE(line->text(), QStringLiteral("79 % \u00b7 242 mi \u00b7 Charging"));
        QCOMPARE(menu->actions(), before);

        // A phase change adds its lines; going back removes just those.
        m_time->run(m_host->connection().networkChanged(false));
        QCOMPARE(events.removed, 0);
        // Going offline adds exactly one line.
        QCOMPARE(menu->actions().size(), before.size() + 1);
        // A read that comes in shows the car is reachable again, so the offline line goes and the
        // original list is back, with one removal in all.
        m_host->apply(read(79));
        QCOMPARE(menu->actions(), before);
        QCOMPARE(events.removed, 1);

        QVERIFY(menu->isVisible());
        for (const QPointer<QAction>& action : watched)
            QVERIFY(action);
        menu->hide();
    }

    void proposalsAndUndoWhileTheirWindowIsOpen()
    {
        HostTray tray(*m_host, m_time->clock());
        CommandRecord proposal = FakeCarService::record(QStringLiteral("p1"), CommandState::awaiting_confirm);
        proposal.command = QStringLiteral("auto_conditioning_start");
        proposal.reason = QStringLiteral("You leave at 8:00.");
        frame(proposal);
        const double nowMs = m_time->now().unixMillis();
        // The two are fed in the opposite order of their due times. The menu lists the sooner one
        // first: Lock at 10 s, then Start charging at 30 s.
        frame(scheduled(QStringLiteral("s1"), QStringLiteral("charge_start"), nowMs + 30'000));
        frame(scheduled(QStringLiteral("s2"), QStringLiteral("door_lock"), nowMs + 10'000));
        // Due one millisecond ago, so it is too late for an Undo and no entry may appear.
        frame(scheduled(QStringLiteral("gone"), QStringLiteral("door_lock"), nowMs - 1));

        const QStringList shown = texts(tray.menu());
        const qsizetype at = shown.indexOf(QStringLiteral("Climate on? You leave at 8:00."));
        // Must be above zero, not just found, because the entry before it is read next.
        QVERIFY2(at > 0, qPrintable(shown.join(u'|')));
        // Six entries from the separator on: the proposal with its reason, its two answers, then
        // the Undo entries.
        QCOMPARE(shown.mid(at - 1, 6),
            (QStringList { QStringLiteral("---"), QStringLiteral("Climate on? You leave at 8:00."),
                QStringLiteral("Confirm Climate on"), QStringLiteral("Decline Climate on"),
                QStringLiteral("Undo Lock"), QStringLiteral("Undo Start charging") }));

        // The actions act on the store; the answers move the entries on.
        CommandRecord confirmed = proposal;
        confirmed.state = CommandState::scheduled;
        // The confirmed command gets its own Undo time of 20 s, between the other two.
        confirmed.sendAt = nowMs + 20'000;
        m_service->confirmScript.then(confirmed);
        m_service->undoScript.then(FakeCarService::record(QStringLiteral("s2"), CommandState::undone));
        actionNamed(tray.menu(), QStringLiteral("Confirm Climate on"))->trigger();
        // Triggering only starts the request. The loop runs until the answer has reached the store
        // and the proposal's buttons are gone.
        QVERIFY(m_time->runUntil([&] { return !actionNamed(tray.menu(), QStringLiteral("Decline Climate on")); }));
        QVERIFY(actionNamed(tray.menu(), QStringLiteral("Undo Climate on")));
        actionNamed(tray.menu(), QStringLiteral("Undo Lock"))->trigger();
        QVERIFY(m_time->runUntil([&] { return !actionNamed(tray.menu(), QStringLiteral("Undo Lock")); }));
        // Exactly these two calls, so no trigger was sent twice or to the wrong record.
        QCOMPARE(m_service->calls, (QStringList { QStringLiteral("confirm(p1)"), QStringLiteral("undo(s2)") }));

        // Once a command is due its Undo goes, without any message from the server.
        m_time->jump(25);
        tray.update();
        // After 25 s the climate command, due at 20 s, has passed, while charging, due at 30 s,
        // can still be undone. Another 10 s ends that one too.
        QVERIFY(!actionNamed(tray.menu(), QStringLiteral("Undo Climate on")));
        QVERIFY(actionNamed(tray.menu(), QStringLiteral("Undo Start charging")));
        m_time->jump(10);
        tray.update();
        const QStringList after = texts(tray.menu());
        QVERIFY(!after.join(u'|').contains(QStringLiteral("Undo")));
        // When a group empties, its separator has to go with it, or two would stand side by side.
        for (qsizetype i = 1; i < after.size(); ++i)
            QVERIFY2(!(after[i] == u"---" && after[i - 1] == u"---"), qPrintable(after.join(u'|')));
    }

    void hostEntriesSitAboveQuit()
    {
        HostTray tray(*m_host, m_time->clock());
        QSignalSpy quit(&tray, &HostTray::quitRequested);
        // The entry is added before any reading arrives and renamed by its owner later; the tray's
        // own updates must leave both its place and its text alone.
        QAction* show = tray.addHostAction(QStringLiteral("Show Nimbo"));
        m_host->apply(read(78));
        show->setText(QStringLiteral("Hide Nimbo"));
        tray.update();
        QCOMPARE(texts(tray.menu()).mid(texts(tray.menu()).size() - 4),
            (QStringList { QStringLiteral("---"), QStringLiteral("Hide Nimbo"), QStringLiteral("---"),
                QStringLiteral("Quit Nimbo") }));
        QSignalSpy shown(show, &QAction::triggered);
        show->trigger();
        QCOMPARE(shown.count(), 1);
        // The host's entry is the host's business: triggering it must not ask to quit.
        QCOMPARE(quit.count(), 0);
        actionNamed(tray.menu(), QStringLiteral("Quit Nimbo"))->trigger();
        // Quit is only announced by a signal, so the test program itself keeps running.
        QCOMPARE(quit.count(), 1);
    }
};

QTEST_MAIN(TestHostTray)
#include "tst_hosttray.moc"
