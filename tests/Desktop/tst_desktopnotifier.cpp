// Desktop notices through a notification server of the test's own on a private session
// bus: what reaches the server, the owner's choices coming back, and which of the host's
// events become notices.
#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "FakeCarLink.h"
#include "FakeCarService.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboDesktop/DesktopNotifier.h"
#include "NimboDesktop/HostNotices.h"
#include "Records/LiveMessage.h"
#include "TestSupport.h"
#include "VirtualTime.h"

using namespace TestSupport;

// The notification server's side of the interface, as a desktop offers it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One Notify call as the server received it. The application name, the icon and the timeout
    // are dropped on arrival, since no test looks at them.
    struct Shown {
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QStringList capabilities { QStringLiteral("body"), QStringLiteral("actions") };
    std::vector<Shown> shown;
    // Raised before use, so the first notice gets 41. A replacement leaves it alone, which lets a
    // test read it as the id of the newest notice that was not a replacement.
    uint nextId = 40;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // Records the call and answers with an id as a desktop would: a replacement keeps the id it
    // came with, while 0 in replaces asks for a new notice.
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
        const QStringList& actions, const QVariantMap& hints, int)
    {
        shown.push_back({ replaces, summary, body, actions, hints });
        return replaces ? replaces : ++nextId;
    }

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};

// One private bus daemon serves the whole class. A test that needs a server calls serve() first
// and then opens another connection for the notifier, so the two sides talk over the bus as
// separate programs would.
class TestDesktopNotifier : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    int m_connections = 0;

    // Qt keeps bus connections by name and hands back the open one when a name is used again. The
    // counter makes names such as server1 and app2, so each call gets a connection of its own.
    QDBusConnection connect(const QString& role)
    {
        return QDBusConnection::connectToBus(m_address, role + QString::number(++m_connections));
    }

    // A notification server on the bus; gone again at the end of the test.
    std::unique_ptr<FakeNotifications> serve()
    {
        auto server = std::make_unique<FakeNotifications>();
        m_server = connect(QStringLiteral("server"));
        // The object goes up before the name is claimed, so a program that sees the name appear
        // can call the object at once. The caller owns the server and has to keep it for as long
        // as it expects calls.
        m_server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server.get(),
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        m_server.registerService(QStringLiteral("org.freedesktop.Notifications"));
        return server;
    }
    // Kept beyond serve() so that cleanup() can withdraw the name and the object. The next serve()
    // puts its own connection here.
    QDBusConnection m_server { QString() };

private slots:
    void initTestCase()
    {
        // With --nofork the daemon stays a child of this process, so terminate() can end it. Its
        // address comes on standard output, and that line is how the tests learn where the bus is.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        QVERIFY2(m_daemon.waitForStarted(10'000), "dbus-daemon is needed for this test");
        QVERIFY(spinUntil([&] { return m_daemon.canReadLine(); }, std::chrono::seconds(20)));
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());
    }

    // Qt Test runs this after each test function and each data row. The old connection stays open
    // under its name, so without the release it would still own the service name when the next
    // serve() asks for it.
    void cleanup()
    {
        m_server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    void cleanupTestCase()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(10'000);
    }

    // Text from the server or the car is shown as text: a server that reads markup gets it
    // escaped, one that does not gets it as it is.
    void bodyMarkupIsShownAsText_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QString hostile = QStringLiteral("<a href=\"https://x.example\">Open</a><img src=\"file:///etc/passwd\"/> & more");
        // This server lists body-markup, so the escaped form is expected, with each less-than sign
        // turned into an entity. The second row expects the very same characters back.
        QTest::newRow("reads markup") << QStringList { QStringLiteral("body"), QStringLiteral("body-markup") }
                                      << hostile.toHtmlEscaped();
        QTest::newRow("plain text only") << QStringList { QStringLiteral("body") } << hostile;
    }
    void bodyMarkupIsShownAsText()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        auto server = serve();
        server->capabilities = capabilities;
        DesktopNotifier notifier(connect(QStringLiteral("app")));
        // The capabilities have no value until the server's list is in. Waiting here means the
        // notice is built for the kind of server this row describes.
        QVERIFY(spinUntil([&] { return notifier.capabilities().has_value(); }));
        notifier.notify({ QStringLiteral("alert:a1"), QStringLiteral("Left unlocked"),
            QStringLiteral("<a href=\"https://x.example\">Open</a><img src=\"file:///etc/passwd\"/> & more"), {},
            false });
        QVERIFY(spinUntil([&] { return server->shown.size() == 1; }));
        QCOMPARE(server->shown[0].body, body);
        // Read this as an implication: if the server reads markup, no less-than sign may be left
        // in the body. For a plain text server the second half is true and the check passes.
        QVERIFY(!server->shown[0].body.contains(u'<') || !capabilities.contains(QStringLiteral("body-markup")));
    }

    // Follows the key command:c1 through its life: shown as notice 41, answered, replaced under
    // the same id, closed, and shown once more as a new notice.
    void buttonsGoOutAndChoicesComeBack()
    {
        auto server = serve();
        DesktopNotifier notifier(connect(QStringLiteral("app")));
        QVERIFY(spinUntil([&] { return notifier.capabilities().has_value(); }));
        QSignalSpy chosen(&notifier, &DesktopNotifier::actionInvoked);
        QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);

        notifier.notify({ QStringLiteral("command:c1"), QStringLiteral("Climate on?"),
            QStringLiteral("You leave at 8:00."),
            { { QStringLiteral("confirm"), QStringLiteral("Confirm") },
                { QStringLiteral("decline"), QStringLiteral("Decline") } },
            false });
        QVERIFY(spinUntil([&] { return server->shown.size() == 1; }));
        const FakeNotifications::Shown& first = server->shown[0];
        QCOMPARE(first.summary, QStringLiteral("Climate on?"));
        QCOMPARE(first.body, QStringLiteral("You leave at 8:00."));
        // Actions travel as one flat list, id and label in turn. A default action labelled with
        // the summary comes first, then the two buttons in the order they were given.
        QCOMPARE(first.actions,
            (QStringList { QStringLiteral("default"), QStringLiteral("Climate on?"), QStringLiteral("confirm"),
                QStringLiteral("Confirm"), QStringLiteral("decline"), QStringLiteral("Decline") }));
        // Urgency is 1 for a normal notice and 2 for a critical one, so the false at the end of
        // the notice has to arrive as 1.
        QCOMPARE(first.hints.value(QStringLiteral("urgency")).toInt(), 1);
        QCOMPARE(first.replaces, 0u);

        // The signal goes to every program on the bus: only our own notices count.
        QVERIFY(spinUntil([&] { return delivered.count() == 1; }));
        // Ids start at 41 here, so 7 belongs to no notice of ours. It is sent first: once the
        // second signal has come through, the first has been handled too, and a count of 1 shows
        // that it was ignored.
        emit server->ActionInvoked(7, QStringLiteral("confirm"));
        emit server->ActionInvoked(server->nextId, QStringLiteral("confirm"));
        QVERIFY(chosen.wait(10'000));
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen[0][0].toString(), QStringLiteral("command:c1"));
        QCOMPARE(chosen[0][1].toString(), QStringLiteral("confirm"));

        // The same key replaces the notice on screen, and an urgent one says so.
        notifier.notify({ QStringLiteral("command:c1"), QStringLiteral("Start climate failed"),
            QStringLiteral("The car didn't take it. Try again in a minute."), {}, true });
        QVERIFY(spinUntil([&] { return server->shown.size() == 2; }));
        // A replacement does not raise nextId, so it is still 41, the id the first notice was
        // given.
        QCOMPARE(server->shown[1].replaces, server->nextId);
        QCOMPARE(server->shown[1].hints.value(QStringLiteral("urgency")).toInt(), 2);

        // Once closed, the key starts a new notice.
        emit server->NotificationClosed(server->nextId, 2);
        // Answers come after the signal sent before them: once this one is in, so is the close.
        notifier.notify({ QStringLiteral("probe"), QStringLiteral("Probe"), {}, {}, false });
        QVERIFY(spinUntil([&] { return delivered.count() == 3; }));
        notifier.notify({ QStringLiteral("command:c1"), QStringLiteral("Again"), {}, {}, false });
        QVERIFY(spinUntil([&] { return server->shown.size() == 4; }));
        // The server has now seen the question, its replacement, the probe and this notice, so
        // index 3 is the one sent after the close. Zero shows that the notifier has let go of id
        // 41.
        QCOMPARE(server->shown[3].replaces, 0u);
    }

    void noButtonsWhereTheServerHasNone()
    {
        auto server = serve();
        // Set before the notifier connects, so the list it gets has no actions in it.
        server->capabilities = { QStringLiteral("body") };
        DesktopNotifier notifier(connect(QStringLiteral("app")));
        QVERIFY(spinUntil([&] { return notifier.capabilities().has_value(); }));
        notifier.notify({ QStringLiteral("k"), QStringLiteral("Lock?"), QStringLiteral("Parked away."),
            { { QStringLiteral("confirm"), QStringLiteral("Confirm") } }, false });
        QVERIFY(spinUntil([&] { return server->shown.size() == 1; }));
        // The default action has to stay away as well, not just the Confirm button.
        QVERIFY(server->shown[0].actions.isEmpty());
    }

    void quietWhileTheWindowShowsTheSame()
    {
        auto server = serve();
        DesktopNotifier notifier(connect(QStringLiteral("app")));
        QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
        notifier.setQuiet(true);
        notifier.notify({ QStringLiteral("a"), QStringLiteral("Lock: done"), {}, {}, false });
        // The event loop has not run since notify(), so a quiet notice must be reported as not
        // delivered before notify() returns.
        QCOMPARE(delivered.count(), 1);
        QCOMPARE(delivered[0][1].toBool(), false);
        notifier.setQuiet(false);
        notifier.notify({ QStringLiteral("b"), QStringLiteral("Lock: done"), {}, {}, false });
        QVERIFY(delivered.wait(10'000));
        QCOMPARE(delivered[1][1].toBool(), true);
        // Only the second notice arrived. One told during quiet is dropped, not held back until
        // quiet ends.
        QCOMPARE(server->shown.size(), 1u);
    }

    void withoutAServerNothingIsClaimed()
    {
        DesktopNotifier notifier(connect(QStringLiteral("app")));
        QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
        notifier.notify({ QStringLiteral("a"), QStringLiteral("Lock: done"), {}, {}, false });
        // wait() looks for a signal that comes after it starts. The failure therefore has to be
        // reported later, from the event loop, unlike in the quiet case.
        QVERIFY(delivered.wait(10'000));
        QCOMPARE(delivered[0][1].toBool(), false);
    }

    // What the host tells: outcomes, proposals with their buttons, problems with their
    // fix; never what was known before.
    void hostEventsBecomeNotices()
    {
        auto server = serve();
        // Two clocks are at work: the host runs on this virtual time, while D-Bus traffic takes
        // real time and is waited for with spinUntil().
        VirtualTime time(Date::fromUnixSeconds(1'765'880'000));
        auto link = std::make_shared<FakeCarLink>(&time);
        auto service = std::make_shared<FakeCarService>(&time);
        Host::Options options;
        options.link = link;
        options.service = service;
        options.defaults = std::make_shared<MemorySettingsStore>();
        options.shared = std::make_shared<MemorySettingsStore>();
        options.now = time.clock();
        options.sleep = time.sleeper();
        Host host(std::move(options));
        CarStore& store = *host.store();
        auto frame = [&](CommandRecord r) { store.apply(LiveMessage { std::move(r) }); };
        auto record = [](const char* id, const char* command, CommandState state) {
            CommandRecord r = FakeCarService::record(QString::fromLatin1(id), state);
            r.command = QString::fromLatin1(command);
            return r;
        };
        // Applied before HostNotices exists, so this state counts as known. The same record comes
        // again below and must stay silent.
        frame(record("old", "door_lock", CommandState::sent));

        DesktopNotifier notifier(connect(QStringLiteral("app")));
        QVERIFY(spinUntil([&] { return notifier.capabilities().has_value(); }));
        HostNotices notices(host, notifier, time.clock());

        frame(record("old", "door_lock", CommandState::sent));
        frame(record("c1", "door_lock", CommandState::sending));
        frame(record("c1", "door_lock", CommandState::sent));
        frame(record("c2", "charge_start", CommandState::failed));
        CommandRecord proposal = record("p1", "auto_conditioning_start", CommandState::awaiting_confirm);
        proposal.reason = QStringLiteral("You leave at 8:00.");
        frame(proposal);
        // Notices leave in order: once this one is in, nothing else is on its way.
        notifier.notify({ QStringLiteral("probe"), QStringLiteral("Probe"), {}, {}, false });
        QVERIFY(spinUntil([&] { return !server->shown.empty() && server->shown.back().summary == u"Probe"; }));
        // Lock, charging, climate and the probe make four. The repeated record and c1 while still
        // sending left nothing.
        QCOMPARE(server->shown.size(), 4u);
        QCOMPARE(server->shown[0].summary, QStringLiteral("Lock: done"));
        QCOMPARE(server->shown[1].summary, QStringLiteral("Start charging failed"));
        QCOMPARE(server->shown[1].hints.value(QStringLiteral("urgency")).toInt(), 2);
        QCOMPARE(server->shown[2].summary, QStringLiteral("Climate on?"));
        QCOMPARE(server->shown[2].body, QStringLiteral("You leave at 8:00."));
        QVERIFY(server->shown[2].actions.contains(QStringLiteral("confirm")));

        // Confirm on the notice confirms the record.
        CommandRecord confirmed = proposal;
        confirmed.state = CommandState::scheduled;
        // The scripted answer has to be in place before the signal goes out, since the signal
        // leads to the confirm call that uses it.
        service->confirmScript.then(confirmed);
        // Four new notices took the ids 41 to 44, so nextId is 44 and the proposal has 43. The sum
        // holds only while none of them replaces another.
        const uint proposalId = server->nextId - 1; // the one before the probe
        emit server->ActionInvoked(proposalId, QStringLiteral("confirm"));
        QVERIFY(time.runUntil([&] { return service->count(QStringLiteral("confirm(p1)")) == 1; }));

        // A problem only the owner can fix, once.
        link->statusScript.otherwise = ConnectionStatus { true, true, true };
        time.run(host.connection().start());
        QVERIFY(host.connection().phase().as<ConnectionPhase::Failed>());
        // Four notices were on the server before the connection failed, and confirming the
        // proposal must not have added one, so index 4 is the notice about the problem.
        QVERIFY(spinUntil([&] { return server->shown.size() == 5; }));
        QCOMPARE(server->shown[4].summary, QStringLiteral("Nimbo needs you"));
        QCOMPARE(server->shown[4].body, QStringLiteral("Tesla sign-in expired."));
        QVERIFY(server->shown[4].actions.contains(QStringLiteral("fix")));
    }
};

QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
