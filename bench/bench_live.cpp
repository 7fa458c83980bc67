// The live stream end to end: 100,000 "state" and "command" frames from a WebSocket
// server on loopback (its own thread), through LiveService::live(), into a CarStore that
// applies every message, against decoding the same frames without a socket. Target: the
// stream within 3x of the bare decode.
#include "CarStore/CarStore.h"
#include "Records/LiveMessage.h"
#include "Client/LiveService.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <memory>

namespace {

constexpr int frameCount = 100'000;

const std::vector<QByteArray>& frames()
{
    static const std::vector<QByteArray> all = [] {
        CommandRecord record;
        record.id = QStringLiteral("cmd-1");
        record.idempotencyKey = QStringLiteral("mac:5b1f0a52-5d8e-4a8c-9d51-9a0c2c8e1e01");
        record.command = QStringLiteral("charge_start");
        record.reason = QStringLiteral("Cheaper power after midnight");
        record.state = CommandState::scheduled;
        record.createdAt = 1765879200123;
        record.sendAt = 1765879260123;
        record.undoUntil = 1765879260123;
        Snapshot snapshot;
        snapshot.pending = { record, record };
        const QByteArray state = "{\"type\":\"state\",\"snapshot\":" + *Json::encode(snapshot) + "}";
        const QByteArray command = "{\"type\":\"command\",\"record\":" + *Json::encode(record) + "}";
        std::vector<QByteArray> out;
        out.reserve(frameCount);
        for (int i = 0; i < frameCount; ++i)
            out.push_back(i % 2 ? command : state);
        return out;
    }();
    return all;
}

std::size_t frameBytes()
{
    std::size_t total = 0;
    for (const QByteArray& f : frames())
        total += std::size_t(f.size());
    return total;
}

// Sends every frame to each client that connects, from its own thread.
class FrameServer : public QObject {
public:
    FrameServer()
        : m_server(new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this))
    {
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_server->nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
                for (const QByteArray& f : frames())
                    socket->sendTextMessage(QString::fromUtf8(f));
            }
        });
    }
    quint16 listen()
    {
        m_server->listen(QHostAddress::LocalHost);
        return m_server->serverPort();
    }

private:
    QWebSocketServer* m_server; // a child, so that it moves to the server's thread
};

QCoro::Task<int> consume(LiveStream* stream, CarStore* store, int count)
{
    int received = 0;
    while (received < count) {
        auto message = co_await stream->next();
        if (!message)
            break;
        store->apply(*message);
        ++received;
    }
    co_return received;
}

double decodeSeconds()
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& f : frames()) {
        auto message = LiveMessage::decode(std::string_view(f.constData(), std::size_t(f.size())));
        benchmark::DoNotOptimize(message);
    }
    return double(timer.nsecsElapsed()) * 1e-9;
}

double streamSeconds(const std::shared_ptr<LiveService>& service)
{
    CarStore store(service); // only applies what the stream brings; it never calls the server here
    QElapsedTimer timer;
    timer.start();
    LiveStream stream = service->live();
    bool done = false;
    int received = 0;
    auto run = [](LiveStream* s, CarStore* into, bool* finished, int* count) -> QCoro::Task<void> {
        *count = co_await consume(s, into, frameCount);
        *finished = true;
    }(&stream, &store, &done, &received);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    if (received != frameCount)
        std::fprintf(stderr, "the stream delivered %d of %d frames\n", received, frameCount);
    return seconds;
}

struct Loopback {
    QThread thread;
    std::unique_ptr<FrameServer> server;
    std::shared_ptr<LiveService> service;
    Loopback()
    {
        qputenv("NIMBO_DEVICE_TOKEN", "bench-token");
        server = std::make_unique<FrameServer>();
        server->moveToThread(&thread);
        thread.start();
        quint16 port = 0;
        QMetaObject::invokeMethod(
            server.get(), [&] { port = server->listen(); }, Qt::BlockingQueuedConnection);
        service = std::make_shared<LiveService>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), nullptr);
    }
    ~Loopback()
    {
        QMetaObject::invokeMethod(
            server.get(), [this] { server.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

// Both measured in each iteration, so that the two see the same machine.
void BM_LiveAgainstDecode(benchmark::State& state)
{
    Loopback loopback;
    double decodeTime = 0;
    double streamTime = 0;
    for (auto _ : state) {
        decodeTime += decodeSeconds();
        streamTime += streamSeconds(loopback.service);
    }
    const double runs = double(state.iterations());
    state.counters["decode_frames_per_s"] = frameCount * runs / decodeTime;
    state.counters["stream_frames_per_s"] = frameCount * runs / streamTime;
    state.counters["stream/decode"] = streamTime / decodeTime;
}
BENCHMARK(BM_LiveAgainstDecode)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();


} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.counters.count("stream/decode")) {
        const double ratio = reporter.counters.at("stream/decode");
        std::printf("\n%d frames (%zu bytes): stream %.0f frames/s, bare decode %.0f frames/s, stream / decode = "
                    "%.2fx (target <= 3.00x: %s)\n",
            frameCount, frameBytes(), double(reporter.counters.at("stream_frames_per_s")),
            double(reporter.counters.at("decode_frames_per_s")), ratio, ratio <= 3 ? "met" : "MISSED");
    }
    return 0;
}
