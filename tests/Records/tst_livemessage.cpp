/*
 * Checks how text frames become LiveMessage values and how these travel from a LiveFeed to the
 * LiveStream made with it. Decoding is tried first on frames built around fixture payloads; later
 * tests yield decoded commands into the feed and read them back one at a time. Both ends share
 * state: after the feed finishes, the stream still hands out what is queued, while stopping or
 * destroying the stream marks the feed as stopped. The timers that cancel or stop fire during the
 * wait, so the waits need a running event loop.
 */
#include "Records/LiveMessage.h"
#include "Records/LiveStream.h"
#include "LiveFrames.h"
#include "TaskRunner.h"

#include <QTest>
#include <QTimer>

using namespace TestSupport;

namespace {
// Pastes the parts together without escaping, so the payload must already be JSON text: "null"
// gives {"type":"plan","plan":null}. Trimming removes the line end a fixture may have.
QByteArray frame(const char* type, const char* key, const QByteArray& payload)
{
    return QByteArray("{\"type\":\"") + type + "\",\"" + key + "\":" + payload.trimmed() + "}";
}
} // namespace

class LiveMessageTest : public QObject {
    Q_OBJECT

private slots:
    void framesDecode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind"); // -1: dropped

        const QByteArray snapshot = fixture(QStringLiteral("server/snapshot.json"));
        const QByteArray record = fixture(QStringLiteral("server/command-record-full.json"));
        const QByteArray alert = fixture(QStringLiteral("server/guardian-alert-full.json"));
        const QByteArray plan = fixture(QStringLiteral("server/plan.json"));
        const QByteArray read = R"({"state":"online","fetchedAt":1765879200123,"data":{"response":{}}})";
        QTest::newRow("state") << frame("state", "snapshot", snapshot) << int(LiveMessage::Kind::state);
        QTest::newRow("command") << frame("command", "record", record) << int(LiveMessage::Kind::command);
        QTest::newRow("alert") << frame("alert", "alert", alert) << int(LiveMessage::Kind::alert);
        QTest::newRow("plan") << frame("plan", "plan", plan) << int(LiveMessage::Kind::plan);
        QTest::newRow("vehicle") << frame("vehicle", "read", read) << int(LiveMessage::Kind::vehicle);
        // The number under snapshot would be a bad payload for a state frame. It does no harm here
        // because the type decides which key is read.
        QTest::newRow("other keys ignored")
            << QByteArray(R"({"seq":4,"type":"vehicle","snapshot":1,"read":)" + read + "}")
            << int(LiveMessage::Kind::vehicle);
        // The payload is a valid snapshot, but a vehicle frame needs the key read. The type isn't
        // guessed from the payload.
        QTest::newRow("payload under another case's key") << frame("vehicle", "snapshot", snapshot) << -1;
        QTest::newRow("payload null") << frame("plan", "plan", "null") << -1;
        QTest::newRow("payload of the wrong shape") << frame("command", "record", plan) << -1;
        QTest::newRow("unknown type") << QByteArray(R"({"type":"heartbeat"})") << -1;
        QTest::newRow("type in other case") << frame("State", "snapshot", snapshot) << -1;
        QTest::newRow("type not a string") << QByteArray(R"({"type":1,"snapshot":{}})") << -1;
        QTest::newRow("no type") << QByteArray(R"({"snapshot":{}})") << -1;
        QTest::newRow("not JSON") << QByteArray("this is not JSON") << -1;
        QTest::newRow("not an object") << QByteArray("[1,2]") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    void framesDecode()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        const auto message = LiveMessage::decode(std::string_view(text.constData(), std::size_t(text.size())));
        // One column serves both outcomes: a kind of 0 or more demands success, -1 demands an
        // error.
        QVERIFY2(message.ok() == (kind >= 0), qPrintable(message.error().message));
        if (kind >= 0)
            QCOMPARE(int(message->kind()), kind);
    }

    void unknownTypeIsNamed()
    {
        const auto message = LiveMessage::decode(R"({"type":"heartbeat"})");
        QCOMPARE(message.error().message, QStringLiteral("key \"type\": unknown heartbeat"));
    }

    void bufferKeepsEverythingInOrder()
    {
        auto [stream, feed] = LiveStream::make();
        for (int i = 0; i < 1000; ++i)
            feed.yield(*LiveMessage::decode(commandFrame(QString::number(i)).toStdString()));
        feed.finish();
        // Yielded after finish, so it must be dropped: the count below stays at 1000 and the last
        // command read is number 999.
        feed.yield(*LiveMessage::decode(commandFrame(QStringLiteral("late")).toStdString()));
        QCOMPARE(stream.pending(), std::size_t(1000));
        for (int i = 0; i < 1000; ++i) {
            const auto message = nextOf(stream);
            QVERIFY(message && message->command());
            QCOMPARE(message->command()->id, QString::number(i));
        }
        // The stream ends once the queue is drained, not at the moment the feed finishes.
        QVERIFY(!nextOf(stream));
        QVERIFY(stream.isFinished());
    }

    void consumerTokenEndsOnlyTheWait()
    {
        auto [stream, feed] = LiveStream::make();
        CancellationSource source;
        QTimer::singleShot(20, [&] { source.cancel(); });
        const auto waited = finish(stream.next(source.token()));
        // Two layers: the outer value says the wait ended, the empty inner one that it brought no
        // message. The token belongs to this wait, so the stream can still deliver the next frame.
        QVERIFY(waited && !*waited);
        QVERIFY(!feed.isStopped());
        feed.yield(*LiveMessage::decode(commandFrame(QStringLiteral("after")).toStdString()));
        QCOMPARE(nextCommand(stream)->id, QStringLiteral("after"));
    }

    void stoppingOrDiscardingCancelsTheProducer()
    {
        // A copy of the feed that outlives the inner block. Leaving the block destroys the stream,
        // and the copy must then report that it is stopped.
        LiveFeed kept;
        {
            auto [stream, feed] = LiveStream::make();
            kept = feed;
            QVERIFY(!kept.isStopped());
        }
        QVERIFY(kept.isStopped());

        auto [stream, feed] = LiveStream::make();
        // A consumer waiting when the stream is stopped gets nothing.
        QTimer::singleShot(20, [&stream = stream] { stream.stop(); });
        QVERIFY(!nextOf(stream));
        QVERIFY(feed.isStopped());
    }
};

QTEST_GUILESS_MAIN(LiveMessageTest)
#include "tst_livemessage.moc"
