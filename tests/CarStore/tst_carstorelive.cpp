// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include "CarStore/CarStore.h"
#include "NimboServer.h"
#include "Client/LiveService.h"
#include "TaskRunner.h"

using namespace TestSupport;

// The store against the reference server on loopback: real HTTP, the real live stream.
class TestCarStoreLive : public QObject {
    Q_OBJECT

    std::unique_ptr<NimboServer> server;
    // Declared before the service, which is given a raw pointer to it, so it is also destroyed
    // after the service.
    std::unique_ptr<QNetworkAccessManager> session;
    std::shared_ptr<LiveService> service;

    // Counts what the server really received. The path must match in full, so requests to other
    // paths, such as proposals, are not included.
    int commandPosts() const
    {
        int n = 0;
        for (const SeenRequest& r : server->seenRequests())
            n += r.method == u"POST" && r.path == u"/nimbo/api/commands";
        return n;
    }

    // Makes the server propose a command, as an automation would. The request bypasses the store,
    // which can learn of it only through the live stream.
    bool propose(const QString& command)
    {
        // The path starts with a slash, so it replaces any path the base URL has.
        QNetworkRequest request(server->baseUrl().resolved(QUrl(QStringLiteral("/admin/propose"))));
        request.setRawHeader("authorization", "Bearer " + server->deviceToken().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = session->post(
            request, QByteArrayLiteral("{\"command\":\"") + command.toUtf8() + QByteArrayLiteral("\",\"reason\":\"cheap power\"}"));
        const bool done = spinUntil([&] { return reply->isFinished(); });
        // A reply that is still running also reports NoError, so the timeout has to be checked as
        // well.
        const bool ok = done && reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        return ok;
    }

private slots:
    void init()
    {
        server = std::make_unique<NimboServer>(ServerOptions {});
        // The server must be running before its address and token are used below.
        QVERIFY2(server->start(), "the reference server did not start");
        // The service is handed no token, so the token goes into the environment before the
        // service is built. cleanup() removes it again to keep it from leaking into the next test.
        qputenv("NIMBO_DEVICE_TOKEN", server->deviceToken().toUtf8());
        session = std::make_unique<QNetworkAccessManager>();
        service = std::make_shared<LiveService>(server->baseUrl(), session.get());
    }
    // The service goes before the session it points to, and the server goes last, after its
    // clients.
    void cleanup()
    {
        service.reset();
        session.reset();
        server.reset();
        qunsetenv("NIMBO_DEVICE_TOKEN");
    }

    void commandsRoundTrip()
    {
        CarStore store(service);
        store.start();
        // Waits for the stream as well as the snapshot. The honk further down is reported as sent
        // only through the stream.
        QVERIFY(spinUntil([&] { return store.snapshot().has_value() && server->liveConnections() == 1; }));
        QVERIFY(!store.lastError());

        // The policy refuses before anything goes out.
        const auto unlock = finish(store.send(QStringLiteral("door_unlock"), {}, QStringLiteral("test")));
        QVERIFY(unlock && !unlock->has_value());
        QCOMPARE(store.lastError().value_or(QString()), QStringLiteral("Nimbo never sends door unlock."));
        QCOMPARE(commandPosts(), 0);
        store.clearError();

        const auto sent = finish(store.send(QStringLiteral("charge_start"), {}, QStringLiteral("test")));
        QVERIFY(sent && sent->has_value());
        // A copy that keeps the scheduled state. It is used again for the second undo, after the
        // store's own record has moved on.
        const CommandRecord record = **sent;
        QCOMPARE(record.state, CommandState::scheduled);
        QVERIFY(record.idempotencyKey.startsWith(u"mac:"));
        // Four characters of prefix and a UUID of 36.
        QCOMPARE(record.idempotencyKey.size(), 40);
        QCOMPARE(commandPosts(), 1);
        QVERIFY(store.inUndoWindow().has_value());
        QCOMPARE(store.inUndoWindow()->id, record.id);

        QVERIFY(finish(store.undo(record)));
        QVERIFY(!store.lastError());
        QCOMPARE(store.commands().at(record.id).state, CommandState::undone);
        QVERIFY(!store.inUndoWindow());

        // Undoing twice: the server's refusal is the store's error.
        QVERIFY(finish(store.undo(record)));
        QCOMPARE(store.lastError().value_or(QString()), QStringLiteral("Nimbo's server said 409."));

        // A honk goes out once its undo window has passed; the live stream reports it sent.
        const auto honk = finish(store.send(QStringLiteral("honk_horn"), {}, QStringLiteral("test")));
        QVERIFY(honk && honk->has_value());
        // Moves the server's clock past the undo window instead of waiting for it. The store
        // learns the result from the stream, for which the next wait allows more time.
        server->skip(60);
        // The pulse was still 0 because charge_start was undone before it went out, so 1 can only
        // be the honk.
        QVERIFY(spinUntil([&] { return store.pulse() == 1; }, std::chrono::seconds(20)));
        QCOMPARE(store.commands().at((*honk)->id).state, CommandState::sent);
        store.stop();
    }

    void liveAlertsAndProposals()
    {
        CarStore store(service);
        std::vector<GuardianAlert> alerts;
        store.onAlert = [&](const GuardianAlert& a) { alerts.push_back(a); };
        store.start();
        QVERIFY(spinUntil([&] { return server->liveConnections() == 1 && store.snapshot().has_value(); }));

        // This frame has no key, so one is built from the kind and the level: battery_low:20.0.
        // That makes the repeated frame a duplicate.
        const QByteArray frame = R"({"type":"alert","alert":{"kind":"battery_low","title":"Battery low","detail":"20 %","level":20}})";
        // The return value is the number of connections reached, here the store's one stream.
        QCOMPARE(server->pushLiveFrame(frame), 1);
        QCOMPARE(server->pushLiveFrame(frame), 1);
        QVERIFY(spinUntil([&] { return !alerts.empty(); }));
        // A heartbeat carries no alert. The tyre frame after it shows that the stream goes on
        // undisturbed.
        server->pushLiveFrame(R"({"type":"heartbeat"})");
        server->pushLiveFrame(R"({"type":"alert","alert":{"kind":"tyre","key":"tyre:fl","title":"Tyre","detail":"low"}})");
        // Frames arrive in order, so by the time the tyre alert is in, the repeated battery alert
        // has been handled too. Exactly two alerts prove that it was dropped.
        QVERIFY(spinUntil([&] { return alerts.size() == 2; }));
        QCOMPARE(alerts[0].key, QStringLiteral("battery_low:20.0"));
        QCOMPARE(store.alerts().size(), 2u);
        QCOMPARE(store.alerts()[0].key, QStringLiteral("tyre:fl"));

        // An automated proposal arrives through the stream and waits for the owner.
        QVERIFY(propose(QStringLiteral("charge_start")));
        QVERIFY(spinUntil([&] { return store.pendingConfirm().size() == 1; }));
        const CommandRecord proposal = store.pendingConfirm().front();
        QCOMPARE(proposal.origin, Origin::automated);
        QVERIFY(finish(store.confirm(proposal)));
        // Confirming does not send at once. The command becomes scheduled and so leaves the list
        // of those waiting for the owner.
        QCOMPARE(store.commands().at(proposal.id).state, CommandState::scheduled);
        QVERIFY(store.pendingConfirm().empty());
        QVERIFY(!store.lastError());

        // After stop nothing more is applied, and the socket closes with the next frame.
        store.stop();
        server->pushLiveFrame(R"({"type":"alert","alert":{"kind":"late","key":"late","title":"Late","detail":"x"}})");
        QVERIFY(spinUntil([&] { return server->liveConnections() == 0; }));
        QCOMPARE(alerts.size(), 2u);
        // The store can be started again after a stop, and it opens a new connection.
        store.start();
        QVERIFY(spinUntil([&] { return server->liveConnections() == 1; }));
        store.stop();
    }
};

QTEST_GUILESS_MAIN(TestCarStoreLive)
#include "tst_carstorelive.moc"
