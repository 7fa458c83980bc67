// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QTest>

#include "FakeCarLink.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/Cancellation.h"
#include "Foundation/Sleep.h"
#include "TaskRunner.h"
#include "VirtualTime.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace TestSupport;

namespace {
// The event is passed as a shared_ptr by value, so the copy in the coroutine frame keeps it alive
// while the task is suspended, even if the caller lets go of its own.
QCoro::Task<int> waitFor(std::shared_ptr<AsyncEvent> event, int value)
{
    co_await *event;
    co_return value;
}

// Both pointers are borrowed: the clock and the log must outlive the returned task, which uses
// them again after it wakes.
QCoro::Task<void> sleepLong(VirtualTime* time, QStringList* log)
{
    co_await time->sleep(30, {});
    log->append(QStringLiteral("30 at %1").arg(time->now().secondsSinceReference));
}

// Two tasks sleeping at once wake in time order, whichever slept first.
QCoro::Task<QStringList> sleepers(VirtualTime* time, QStringList* log)
{
    // A QCoro task starts at once and runs to its first suspension, so the 30 second sleep is
    // asked for before the 2 second one below.
    auto first = sleepLong(time, log);
    co_await time->sleep(2, {});
    log->append(QStringLiteral("2 at %1").arg(time->now().secondsSinceReference));
    co_await time->sleep(2, {});
    log->append(QStringLiteral("4 at %1").arg(time->now().secondsSinceReference));
    // The long sleeper must be awaited before the return, since co_return copies the log and would
    // otherwise miss its "30 at 30" entry.
    co_await first;
    co_return *log;
}
} // namespace

class TestCancellation : public QObject {
    Q_OBJECT

private slots:
    void tokenCallbacks()
    {
        CancellationSource source;
        const CancellationToken token = source.token();
        int calls = 0;
        auto kept = token.onCancel([&] { ++calls; });
        // Adds 100 so that a callback still running after its registration is reset shows up in
        // the count; the second cancel() below must add nothing either.
        auto dropped = token.onCancel([&] { calls += 100; });
        dropped.reset();
        QVERIFY(!token.isCancelled());
        source.cancel();
        source.cancel();
        QVERIFY(token.isCancelled());
        QCOMPARE(calls, 1);
        auto late = token.onCancel([&] { calls += 10; });
        QCOMPARE(calls, 11); // runs at once on a cancelled token
        QVERIFY(!CancellationToken().isCancelled());
    }

    void eventResumesFromTheLoopNotFromSet()
    {
        auto event = std::make_shared<AsyncEvent>();
        auto task = waitFor(event, 7);
        // The waiter is already suspended here, because the task ran up to its co_await when it
        // was created.
        event->set();
        QVERIFY(!task.isReady()); // not resumed inside set()
        QCOMPARE(finish(std::move(task)), std::optional<int>(7));
        QCOMPARE(finish(waitFor(event, 8)), std::optional<int>(8)); // already set: no wait
    }

    void realSleepWaitsAndStopsEarlyWhenCancelled()
    {
        QElapsedTimer clock;
        clock.start();
        auto slept = finish(sleepFor(0.05, {}));
        QVERIFY(slept && slept->ok());
        // The limit sits a little under the 50 ms asked for, leaving room for a timer that fires
        // slightly early.
        QVERIFY(clock.elapsed() >= 45);

        CancellationSource source;
        clock.restart();
        auto task = sleepFor(60, source.token());
        QTimer::singleShot(20, [&] { source.cancel(); });
        auto cancelled = finish(std::move(task));
        QVERIFY(cancelled && !cancelled->ok());
        // Far below the 60 seconds requested, so passing means the sleep was cut short and did not
        // run out.
        QVERIFY(clock.elapsed() < 5000);
    }

    void virtualTimeWakesSleepersInTimeOrder()
    {
        VirtualTime time(Date { 0 });
        QStringList log;
        auto done = time.run(sleepers(&time, &log));
        QVERIFY(done);
        QCOMPARE(
            *done, (QStringList { QStringLiteral("2 at 2"), QStringLiteral("4 at 4"), QStringLiteral("30 at 30") }));
        // Durations appear in the order they were requested, not the order of waking: 30 first,
        // then the two sleeps of 2.
        QCOMPARE(time.sleeps, (std::vector<double> { 30, 2, 2 }));
    }

    void cancelledVirtualSleepDoesNotMoveTheClock()
    {
        VirtualTime time(Date { 0 });
        CancellationSource source;
        auto task = time.sleep(600, source.token());
        source.cancel();
        auto result = finish(std::move(task));
        QVERIFY(result && !result->ok());
        QCOMPARE(time.now(), Date { 0 });
        QCOMPARE(time.pending(), 0);
    }

    void fakeLinkHeldCallObservesCancellation()
    {
        FakeCarLink link;
        auto gate = std::make_shared<AsyncEvent>();
        // The gate is never set, so the held call can end only through the cancellation.
        link.statusScript.then(FakeCarLink::Answer<ConnectionStatus> { ConnectionStatus {}, {}, gate });
        CancellationSource source;
        auto task = link.connectionStatus(source.token());
        // The condition is never true, so this turns the event loop for the full 20 ms and gives a
        // call that ignores its gate time to finish.
        spinUntil([] { return false; }, std::chrono::milliseconds(20));
        QVERIFY(!task.isReady());
        source.cancel();
        auto result = finish(std::move(task));
        QVERIFY(result && !result->ok() && result->error().isCancelled());
        QCOMPARE(link.calls, QStringList { QStringLiteral("connectionStatus") });
    }
};

QTEST_GUILESS_MAIN(TestCancellation)
#include "tst_cancellation.moc"
