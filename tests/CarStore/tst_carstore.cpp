// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include "CarStore/CarStore.h"
#include "FakeCarService.h"
#include "Foundation/AsyncEvent.h"
#include "TaskRunner.h"
#include "VirtualTime.h"

using namespace TestSupport;

namespace {
using Record = CommandRecord;

// The creation time matters only to tests about order. The others use the default, which gives all
// their records the same time.
Record recordIn(const QString& id, CommandState state, double createdAt = 1000)
{
    return FakeCarService::record(id, state, createdAt);
}

// An empty sendAt gives a scheduled record without a send time, which must never count as
// undoable.
Record scheduled(const QString& id, double createdAt, std::optional<double> sendAt)
{
    Record r = recordIn(id, CommandState::scheduled, createdAt);
    r.sendAt = sendAt;
    return r;
}

// The store tells alerts apart by key alone. The title can be varied to show that it plays no
// part.
GuardianAlert alert(const QString& key, const QString& title = QStringLiteral("Charge port open"))
{
    return GuardianAlert { QStringLiteral("guardian"), key, title, QStringLiteral("detail"), std::nullopt,
                           std::nullopt };
}

Plan plan(const QString& id)
{
    Plan p;
    p.id = id;
    p.createdAt = 1000;
    p.plan.summary = QStringLiteral("Leave at eight");
    p.state = QStringLiteral("proposed");
    return p;
}

// Wraps a payload the way the live stream delivers it, so a test can hand it to apply() or yield
// it into a feed.
template<class T> LiveMessage msg(T payload)
{
    return LiveMessage { std::move(payload) };
}

// The outer optional stays empty until send() has returned, and the inner one is empty when send()
// gave no record. The command is taken by value so that it lives in the coroutine frame while the
// call is suspended.
QCoro::Task<void> sendInto(CarStore* target, QString command, std::optional<std::optional<Record>>* out)
{
    *out = co_await target->send(command, {}, QStringLiteral("owner asked"));
}

// After the await only the flag is touched, never the store, so this caller may resume after the
// store has been deleted.
QCoro::Task<void> honkThenMark(CarStore* target, bool* finished)
{
    co_await target->send(QStringLiteral("honk_horn"), {}, {});
    *finished = true;
}
} // namespace

// Tests the store against a scripted service and a clock that moves only on demand. A test queues
// answers in the service's scripts, drives the store through its methods or through apply(), and
// then checks the store's state, its signals and the calls the service saw. When a script has run
// out, the service gives its fallback answer: a failure for most calls, but a snapshot and an
// empty plan for the two reads in refresh().
class TestCarStore : public QObject {
    Q_OBJECT

    VirtualTime* time = nullptr;
    // Shared with the store, so a test can queue answers and read the recorded calls while the
    // store is using the service.
    std::shared_ptr<FakeCarService> service;
    CarStore* store = nullptr;

    // The clock moves only when stepped: every wait below steps it while the loop is idle.
    template<class T> auto finish(QCoro::Task<T> task) { return time->run(std::move(task)); }
    // Returns false when the condition was not met in time, so callers wrap it in QVERIFY and a
    // hang becomes a failed test.
    bool spinUntil(const std::function<bool()>& done) { return time->runUntil(done); }
    // Lets queued coroutine resumptions run.
    void settle() { time->runUntil([] { return false; }, std::chrono::milliseconds(20)); }

private slots:
    // The clock comes first because both the service and the store are built on it.
    void init()
    {
        time = new VirtualTime(Date::fromUnixSeconds(1'700'000'000));
        service = std::make_shared<FakeCarService>(time);
        store = new CarStore(service, time->clock());
    }
    // Takes things down in the reverse order, with the clock last. The store may already be null
    // when a test has deleted it itself, and deleting null does nothing.
    void cleanup()
    {
        delete store;
        store = nullptr;
        service.reset();
        delete time;
        time = nullptr;
    }

    // Building a store must not contact the service. That happens only once a caller asks for
    // something.
    void initialState()
    {
        QCOMPARE(store->mood(), Mood::asleep);
        QVERIFY(!store->snapshot());
        QVERIFY(!store->plan());
        QVERIFY(store->alerts().empty());
        QCOMPARE(store->pulse(), 0);
        QVERIFY(!store->lastError());
        QVERIFY(!store->busy());
        QVERIFY(!store->streaming());
        QVERIFY(service->calls.isEmpty());
    }

    void refusedCommandNeverReachesTheServer_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("blocked") << QStringLiteral("door_unlock") << QStringLiteral("Nimbo never sends door unlock.");
        QTest::newRow("blocked with a title")
            << QStringLiteral("remote_boombox") << QStringLiteral("Nimbo never sends remote boombox.");
        QTest::newRow("unknown") << QStringLiteral("open_frunk") << QStringLiteral("Nimbo never sends open frunk.");
        // Command names are matched with their exact case, so this one is refused although
        // door_lock is known. The message puts the name in lower case and turns the underscore
        // into a space.
        QTest::newRow("known name in other case")
            << QStringLiteral("Door_lock") << QStringLiteral("Nimbo never sends door lock.");
    }
    void refusedCommandNeverReachesTheServer()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        QSignalSpy busy(store, &CarStore::busyChanged);
        const auto result = finish(store->send(command, {}, QStringLiteral("because")));
        QVERIFY(result.has_value());
        // The outer optional says the task ran to its end, the inner one holds the record. A
        // refusal is a finished task without a record.
        QVERIFY(!result->has_value());
        QCOMPARE(store->lastError().value_or(QString()), message);
        QVERIFY(service->calls.isEmpty());
        // The refusal comes before the busy flag is raised, so observers see no flicker.
        QCOMPARE(busy.count(), 0);
    }

    void allowedCommandGoesOutWithAFreshKey_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("manual only") << QStringLiteral("honk_horn");
        QTest::newRow("automatable") << QStringLiteral("charge_start");
    }
    void allowedCommandGoesOutWithAFreshKey()
    {
        QFETCH(QString, command);
        // Holds back the first answer until it is set, which leaves time to look at the store in
        // the middle of a call.
        auto gate = std::make_shared<AsyncEvent>();
        Record answer = recordIn(QStringLiteral("c1"), CommandState::scheduled);
        answer.command = command;
        service->sendScript.then(Answer<Record> { answer, {}, gate });
        service->sendScript.then(answer);

        QSignalSpy busy(store, &CarStore::busyChanged);
        std::optional<std::optional<Record>> result;
        auto running = sendInto(store, command, &result);
        // Waits until the service has received the request. The answer is still held at the gate,
        // so busy must be true here.
        QVERIFY(spinUntil([&] { return !service->sent.empty(); }));
        QVERIFY(store->busy());
        gate->set();
        QVERIFY(spinUntil([&] { return result.has_value(); }));
        QVERIFY(!store->busy());
        // One signal for going busy and one for becoming idle again.
        QCOMPARE(busy.count(), 2);
        QVERIFY(result->has_value());
        QCOMPARE((*result)->id, QStringLiteral("c1"));
        // The returned record is also filed in the store, without waiting for the live stream to
        // report it.
        QCOMPARE(store->commands().count(QStringLiteral("c1")), 1u);

        QCOMPARE(service->sent.size(), 1u);
        const auto sent = service->sent.front(); // a copy: the next send grows the vector
        QCOMPARE(sent.command, command);
        QCOMPARE(sent.reason, QStringLiteral("owner asked"));
        QVERIFY(sent.idempotencyKey.startsWith(u"mac:"));
        // Skips the four characters of the prefix. What remains must be a UUID in its 36-character
        // form, in upper case and without braces.
        const QString uuid = sent.idempotencyKey.mid(4);
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(uuid, uuid.toUpper());
        // fromString() gives a null UUID for malformed text, so this checks the form beyond length
        // and case.
        QVERIFY(!QUuid::fromString(uuid).isNull());

        // Every send is a new request, so it gets a new key.
        finish(store->send(command, {}, QStringLiteral("again")));
        QCOMPARE(service->sent.size(), 2u);
        QVERIFY(service->sent[1].idempotencyKey != sent.idempotencyKey);
    }

    void sendAnswers_data()
    {
        // The state travels as an int because -1 is needed for the case in which the call itself
        // fails and no record comes back.
        QTest::addColumn<int>("state"); // CommandState, or -1 for a failed call
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<int>("pulse");
        const QString earlier = QStringLiteral("earlier error");
        QTest::newRow("failed") << int(CommandState::failed) << QString()
                                << QStringLiteral("The car didn't take it. Try again in a minute.") << 0;
        QTest::newRow("refused without a reason")
            << int(CommandState::refused) << QString() << QStringLiteral("Refused: policy") << 0;
        QTest::newRow("refused with a reason") << int(CommandState::refused) << QStringLiteral("car is driving")
                                               << QStringLiteral("Refused: car is driving") << 0;
        // The text held in earlier is only a marker. sendAnswers() replaces it with the message
        // that its first, refused command leaves behind.
        QTest::newRow("sent keeps the earlier error") << int(CommandState::sent) << QString() << earlier << 1;
        QTest::newRow("scheduled keeps the earlier error") << int(CommandState::scheduled) << QString() << earlier << 0;
        // Nothing is scripted for this row, so the service falls back to its failure answer.
        QTest::newRow("server down") << -1 << QString() << QStringLiteral("Tesla or the car didn't answer.") << 0;
    }
    void sendAnswers()
    {
        QFETCH(int, state);
        QFETCH(QString, refusal);
        QFETCH(QString, lastError);
        QFETCH(int, pulse);
        if (state >= 0) {
            Record answer = recordIn(QStringLiteral("c9"), CommandState(state));
            if (!refusal.isEmpty())
                answer.refusal = refusal;
            service->sendScript.then(answer);
        }
        // A refused command leaves an error behind that a later send must not clear.
        finish(store->send(QStringLiteral("door_unlock"), {}, {}));
        // The refused command made no call, and clearing the list keeps the next check limited to
        // the second send in any case.
        service->calls.clear();
        finish(store->send(QStringLiteral("charge_start"), {}, {}));
        QCOMPARE(service->calls, QStringList { QStringLiteral("send(charge_start)") });
        // Successful answers keep the older message, while failed and refused ones replace it with
        // their own.
        const QString expected
            = lastError == u"earlier error" ? QStringLiteral("Nimbo never sends door unlock.") : lastError;
        QCOMPARE(store->lastError().value_or(QString()), expected);
        QCOMPARE(store->pulse(), pulse);
        QVERIFY(!store->busy());
        // A record is filed even when its state is failed or refused. Only a call that failed
        // outright leaves nothing to file.
        QCOMPARE(store->commands().count(QStringLiteral("c9")), state >= 0 ? 1u : 0u);
    }

    // The pulse counts transitions into sent, not messages that say sent. A repeated message must
    // not count the same command twice.
    void pulseCountsCommandsThatNewlyReachSent()
    {
        QSignalSpy pulses(store, &CarStore::pulseChanged);
        store->apply(msg(recordIn(QStringLiteral("c1"), CommandState::sending)));
        QCOMPARE(store->pulse(), 0);
        store->apply(msg(recordIn(QStringLiteral("c1"), CommandState::sent)));
        QCOMPARE(store->pulse(), 1);
        store->apply(msg(recordIn(QStringLiteral("c1"), CommandState::sent)));
        QCOMPARE(store->pulse(), 1);

        // A snapshot only files its pending records; it never counts them.
        Snapshot snapshot = FakeCarService::parkedSnapshot();
        // c2 first appears in a snapshot and is already sent there. It is filed without counting,
        // so the pulse stays at 1.
        snapshot.pending = { recordIn(QStringLiteral("c2"), CommandState::sent) };
        store->apply(msg(snapshot));
        QCOMPARE(store->pulse(), 1);
        QCOMPARE(store->commands().at(QStringLiteral("c2")).state, CommandState::sent);
        // ... and the record it filed is already sent, so the live update adds nothing.
        store->apply(msg(recordIn(QStringLiteral("c2"), CommandState::sent)));
        QCOMPARE(store->pulse(), 1);
        // The signal follows the value: four records and snapshots could have raised it, but the
        // pulse changed once.
        QCOMPARE(pulses.count(), 1);

        // Records missing from a later snapshot stay filed.
        store->apply(msg(FakeCarService::parkedSnapshot()));
        // The new snapshot does not list c1 or c2, yet both stay: the pending list adds and
        // updates records and never removes them.
        QCOMPARE(store->commands().size(), 2u);
        QCOMPARE(store->mood(), Mood::parked);
    }

    // Every live frame repeats the pending list; a menu rebuilt on each would never stay open.
    void snapshotsSignalCommandsOnlyWhenTheyChange()
    {
        QSignalSpy changed(store, &CarStore::commandsChanged);
        QSignalSpy snapshots(store, &CarStore::snapshotChanged);
        Snapshot snapshot = FakeCarService::parkedSnapshot();
        snapshot.pending = { scheduled(QStringLiteral("c1"), 1000, 5000),
            recordIn(QStringLiteral("c2"), CommandState::awaiting_confirm) };
        store->apply(msg(snapshot));
        // Two new records in one snapshot make a single signal.
        QCOMPARE(changed.count(), 1);

        for (int i = 0; i < 3; ++i)
            store->apply(msg(snapshot));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(snapshots.count(), 4); // the snapshot itself is always news

        // A record older than the one held (the live stream overtook the frame) is no change.
        store->apply(msg(recordIn(QStringLiteral("c2"), CommandState::sent)));
        QCOMPARE(changed.count(), 2);
        // This frame still shows c2 as awaiting confirmation. Taking it over would move a sent
        // command backwards and ask the owner again.
        store->apply(msg(snapshot));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store->commands().at(QStringLiteral("c2")).state, CommandState::sent);

        // Rescheduled, moved on, or new: each is news.
        snapshot.pending[0].sendAt = 6000;
        store->apply(msg(snapshot));
        QCOMPARE(changed.count(), 3);
        snapshot.pending[0].state = CommandState::sending;
        store->apply(msg(snapshot));
        QCOMPARE(changed.count(), 4);
        snapshot.pending.push_back(recordIn(QStringLiteral("c3"), CommandState::awaiting_confirm));
        store->apply(msg(snapshot));
        QCOMPARE(changed.count(), 5);
        // An empty pending list removes nothing from the store, so there is nothing to signal and
        // the count stays at 5.
        snapshot.pending.clear();
        store->apply(msg(snapshot));
        QCOMPARE(changed.count(), 5);
    }

    void alertsAreDedupedByKeyAndDismissed()
    {
        QList<QString> called;
        // The callback runs for accepted alerts only. The second port:1 is dropped whole, so it
        // neither calls back nor replaces the first title.
        store->onAlert = [&](const GuardianAlert& a) { called << a.key; };
        store->apply(msg(alert(QStringLiteral("port:1"))));
        store->apply(msg(alert(QStringLiteral("port:1"), QStringLiteral("Same key, new title"))));
        store->apply(msg(alert(QStringLiteral("tyre:2"))));
        QCOMPARE(called, (QList<QString> { QStringLiteral("port:1"), QStringLiteral("tyre:2") }));
        QCOMPARE(store->alerts().size(), 2u);
        QCOMPARE(store->alerts()[0].key, QStringLiteral("tyre:2")); // newest first
        QCOMPARE(store->alerts()[1].title, QStringLiteral("Charge port open"));

        QSignalSpy changed(store, &CarStore::alertsChanged);
        // Dismissing goes by key too, so an alert with another title still removes the stored one.
        store->dismiss(alert(QStringLiteral("port:1"), QStringLiteral("any title")));
        QCOMPARE(store->alerts().size(), 1u);
        QCOMPARE(store->alerts()[0].key, QStringLiteral("tyre:2"));
        store->dismiss(store->alerts()[0]);
        QVERIFY(store->alerts().empty());
        QCOMPARE(changed.count(), 2);
        // Dismissing is local to the store and is not reported to the service.
        QVERIFY(service->calls.isEmpty());

        // A dismissed alert that comes again is news again.
        store->apply(msg(alert(QStringLiteral("port:1"))));
        // Dismissing also forgets the key. If it were remembered, a problem that came back would
        // stay silent.
        QCOMPARE(called.size(), 3);
    }

    void undoWindowFollowsTheClock()
    {
        // Send times are in Unix milliseconds, while jump() further down takes seconds.
        const double nowMs = time->now().unixMillis();
        store->apply(msg(scheduled(QStringLiteral("past"), 5000, nowMs - 1)));
        store->apply(msg(scheduled(QStringLiteral("no send time"), 6000, std::nullopt)));
        QVERIFY(!store->inUndoWindow());

        store->apply(msg(scheduled(QStringLiteral("older"), 1000, nowMs + 8000)));
        store->apply(msg(scheduled(QStringLiteral("newer"), 2000, nowMs + 4000)));
        // This record has the latest creation time and a send time ahead, but it is already being
        // sent. Only the scheduled state can be undone.
        Record sending = recordIn(QStringLiteral("sending"), CommandState::sending, 9000);
        sending.sendAt = nowMs + 9000;
        store->apply(msg(sending));
        // Among the undoable records the one created last wins, not the one due last: newer was
        // created at 2000 and is due before older.
        QCOMPARE(store->inUndoWindow().value_or(Record {}).id, QStringLiteral("newer"));

        // Moves the clock to exactly the send time of newer. The window ends at that instant, so
        // the record no longer qualifies.
        time->jump(4); // "newer" is due now: no longer undoable
        QCOMPARE(store->inUndoWindow().value_or(Record {}).id, QStringLiteral("older"));
        // 8.5 seconds have now passed in all, and older was due after 8.
        time->jump(4.5);
        QVERIFY(!store->inUndoWindow());
    }

    void pendingConfirmOldestFirst()
    {
        // Applied out of order on purpose: a was created at 3000 and c at 2000, so c must come
        // first. b is left out because it is scheduled.
        store->apply(msg(recordIn(QStringLiteral("a"), CommandState::awaiting_confirm, 3000)));
        store->apply(msg(recordIn(QStringLiteral("b"), CommandState::scheduled, 1000)));
        store->apply(msg(recordIn(QStringLiteral("c"), CommandState::awaiting_confirm, 2000)));
        const auto pending = store->pendingConfirm();
        QCOMPARE(pending.size(), 2u);
        QCOMPARE(pending[0].id, QStringLiteral("c"));
        QCOMPARE(pending[1].id, QStringLiteral("a"));
    }

    void confirmDeclineUndo_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("confirm") << QStringLiteral("confirm");
        QTest::newRow("decline") << QStringLiteral("decline");
        QTest::newRow("undo") << QStringLiteral("undo");
    }
    void confirmDeclineUndo()
    {
        QFETCH(QString, operation);
        const Record waiting = recordIn(QStringLiteral("c7"), CommandState::awaiting_confirm);
        const Record answered = recordIn(QStringLiteral("c7"), CommandState::sent);
        // Picks the store method for this row, and script below picks the matching queue of
        // answers, so one body tests all three operations.
        auto call = [&](const Record& r) {
            return operation == u"confirm" ? store->confirm(r)
                : operation == u"decline"  ? store->decline(r)
                                           : store->undo(r);
        };
        auto& script = operation == u"confirm" ? service->confirmScript
            : operation == u"decline"          ? service->declineScript
                                               : service->undoScript;
        script.then(answered);
        QSignalSpy busy(store, &CarStore::busyChanged);
        QVERIFY(finish(call(waiting)));
        QCOMPARE(service->calls, QStringList { operation + QStringLiteral("(c7)") });
        QCOMPARE(store->commands().at(QStringLiteral("c7")).state, CommandState::sent);
        // The store had not seen c7 before. An answer that arrives as sent counts as newly sent,
        // just like a live message.
        QCOMPARE(store->pulse(), 1);
        QVERIFY(!store->lastError());

        // The fallback answer is a failure: it ends in lastError, the record stays.
        QVERIFY(finish(call(waiting)));
        QCOMPARE(store->lastError().value_or(QString()), QStringLiteral("Tesla or the car didn't answer."));
        QCOMPARE(store->commands().at(QStringLiteral("c7")).state, CommandState::sent);
        // Unlike send(), these operations leave the busy flag alone, both on success and on
        // failure.
        QCOMPARE(busy.count(), 0);
    }

    void plans()
    {
        // Without a plan there is nothing to approve, so the task finishes without a call and
        // without needing an answer.
        QVERIFY(finish(store->approvePlan()));
        QVERIFY(service->calls.isEmpty());

        service->proposePlanScript.then(plan(QStringLiteral("p1")));
        QVERIFY(finish(store->proposePlan(PlanInputs {})));
        QCOMPARE(store->plan().value_or(Plan {}).id, QStringLiteral("p1"));

        Plan approved = plan(QStringLiteral("p1"));
        approved.state = QStringLiteral("approved");
        service->approvePlanScript.then(approved);
        QVERIFY(finish(store->approvePlan()));
        // approvePlan() takes no argument, so the id in the call must come from the plan the store
        // holds.
        QCOMPARE(service->calls.last(), QStringLiteral("approvePlan(p1)"));
        QCOMPARE(store->plan().value_or(Plan {}).state, QStringLiteral("approved"));

        QVERIFY(finish(store->approvePlan())); // the fallback fails
        QCOMPARE(store->lastError().value_or(QString()), QStringLiteral("Tesla or the car didn't answer."));
        // A failed call must not undo what the store knows: the approved plan stays.
        QCOMPARE(store->plan().value_or(Plan {}).state, QStringLiteral("approved"));

        QSignalSpy changed(store, &CarStore::planChanged);
        store->apply(msg(approved));
        QCOMPARE(changed.count(), 0); // same plan: observers are not bothered
        store->apply(msg(plan(QStringLiteral("p2"))));
        QCOMPARE(changed.count(), 1);
    }

    void askFilesTheProposedCommands()
    {
        // The third field holds the commands the answer proposes. The store files them like any
        // other record, so the owner can confirm them.
        AskResult answer { QStringLiteral("Start charging at eleven."), {},
                           { recordIn(QStringLiteral("k1"), CommandState::awaiting_confirm) }, std::nullopt };
        service->askScript.then(answer);
        const auto result = finish(store->ask(QStringLiteral("When should I charge?")));
        QVERIFY(result && result->has_value());
        QCOMPARE((*result)->answer, QStringLiteral("Start charging at eleven."));
        QCOMPARE(store->pendingConfirm().size(), 1u);

        // The script is used up, so this call fails. The result is then a finished task without an
        // answer.
        const auto failed = finish(store->ask(QStringLiteral("Again?")));
        QVERIFY(failed && !failed->has_value());
        QCOMPARE(store->lastError().value_or(QString()), QStringLiteral("Tesla or the car didn't answer."));
        store->clearError();
        QVERIFY(!store->lastError());
    }

    void refresh()
    {
        service->snapshotScript.then(Unexpected { LinkFailure { LinkError::network() } });
        QVERIFY(finish(store->refresh()));
        QCOMPARE(store->lastError().value_or(QString()), QStringLiteral("No internet connection."));
        QCOMPARE(service->calls, QStringList { QStringLiteral("snapshot") }); // no plan asked after a failure

        // No snapshot is scripted here, so the fallback supplies one and only the plan request
        // fails. The two parts can fail separately.
        service->currentPlanScript.then(Unexpected { LinkFailure { LinkError::server(500) } });
        QVERIFY(finish(store->refresh()));
        QVERIFY(store->snapshot()); // applied before the plan failed
        QCOMPARE(store->lastError().value_or(QString()), QStringLiteral("Nimbo's server said 500."));

        int snapshots = 0;
        store->onSnapshot = [&](const Snapshot&) { ++snapshots; };
        // The answer is itself optional because having no plan is a valid reply, not an error.
        service->currentPlanScript.then(std::optional<Plan> { plan(QStringLiteral("p1")) });
        QVERIFY(finish(store->refresh()));
        QVERIFY(!store->lastError()); // both answered: the error is cleared
        QCOMPARE(store->plan().value_or(Plan {}).id, QStringLiteral("p1"));
        QCOMPARE(snapshots, 1);

        // Nothing is scripted, and the fallback reply is that there is no plan. The store must
        // drop p1 rather than keep showing it.
        QVERIFY(finish(store->refresh())); // the server now has no plan
        QVERIFY(!store->plan());
    }

    void startRunsOneLiveTask()
    {
        QSignalSpy streaming(store, &CarStore::streamingChanged);
        store->start();
        // A second start() while the first is running must do nothing. The call list below would
        // otherwise hold each entry twice.
        store->start();
        QVERIFY(spinUntil([&] { return service->feeds.size() == 1; }));
        settle();
        // The order matters: the snapshot and the plan are fetched first, and only then is the
        // live stream opened.
        QCOMPARE(service->calls,
                 (QStringList { QStringLiteral("snapshot"), QStringLiteral("currentPlan"), QStringLiteral("live") }));
        QVERIFY(store->streaming());
        QCOMPARE(streaming.count(), 1);

        // Messages are applied in arrival order.
        QList<double> vehicleReads;
        store->onVehicle = [&](const VehicleRead& read) { vehicleReads << read.fetchedAt.value_or(0); };
        // A copy, because the second start() adds to the vector. It still refers to the same
        // stream, as the isStopped() check below relies on.
        LiveFeed feed = service->feeds[0];
        feed.yield(msg(recordIn(QStringLiteral("c1"), CommandState::sending)));
        feed.yield(msg(recordIn(QStringLiteral("c1"), CommandState::sent)));
        // Sent last as a marker: once this read has arrived, both records before it must have been
        // applied.
        feed.yield(msg(VehicleRead { CarState::online, std::nullopt, 42.0, std::nullopt }));
        QVERIFY(spinUntil([&] { return vehicleReads.size() == 1; }));
        QCOMPARE(store->pulse(), 1);
        QCOMPARE(vehicleReads.front(), 42.0);

        // streaming() turns false at once, but the feed is stopped only when the loop runs, hence
        // the wait.
        store->stop();
        QVERIFY(!store->streaming());
        QVERIFY(spinUntil([&] { return feed.isStopped(); }));
        // A message that arrives after stop() must be dropped, even when it comes through the old
        // feed.
        feed.yield(msg(alert(QStringLiteral("late"))));
        settle();
        QVERIFY(store->alerts().empty());

        store->start();
        QVERIFY(spinUntil([&] { return service->feeds.size() == 2; }));
        QCOMPARE(service->count(QStringLiteral("live")), 2);
        // A restart goes through the whole sequence again, so whatever was missed while stopped
        // comes in with the new snapshot.
        QCOMPARE(service->count(QStringLiteral("snapshot")), 2);
        service->feeds[1].yield(msg(alert(QStringLiteral("fresh"))));
        QVERIFY(spinUntil([&] { return store->alerts().size() == 1; }));
    }

    // After the service ends the stream, the store still counts as started, so start() alone opens
    // no new one. As the test above shows, stop() followed by start() does.
    void streamThatEndsIsNotRestarted()
    {
        store->start();
        QVERIFY(spinUntil([&] { return service->feeds.size() == 1; }));
        service->feeds[0].finish();
        settle();
        store->start();
        settle();
        QCOMPARE(service->count(QStringLiteral("live")), 1);
        QVERIFY(store->streaming());
    }

    void storeDeletedWhileWaiting()
    {
        // One gate holds both the send and the snapshot, so two coroutines are suspended inside
        // the store when it is deleted.
        auto gate = std::make_shared<AsyncEvent>();
        service->sendScript.then(Answer<Record> { recordIn(QStringLiteral("c1"), CommandState::sent), {}, gate });
        service->snapshotScript.then(Answer<Snapshot> { FakeCarService::parkedSnapshot(), {}, gate });
        bool done = false;
        // The task is kept in a variable so that the waiting caller stays around until it has
        // resumed.
        auto running = honkThenMark(store, &done);
        store->start();
        QVERIFY(spinUntil([&] { return service->count(QStringLiteral("snapshot")) == 1; }));
        delete store;
        store = nullptr;
        gate->set();
        // The caller must still be resumed once the answer comes in, or it would wait forever on a
        // store that is gone.
        QVERIFY(spinUntil([&] { return done; }));
        settle();
        // The start sequence was waiting for its snapshot. With the store gone it must end there
        // and not go on to open the stream.
        QCOMPARE(service->count(QStringLiteral("live")), 0);
    }
};

QTEST_GUILESS_MAIN(TestCarStore)
#include "tst_carstore.moc"
