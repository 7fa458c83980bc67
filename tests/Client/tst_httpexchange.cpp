#include "Client/HttpExchange.h"
#include "RawServer.h"
#include "TaskRunner.h"
#include "TlsServer.h"

#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {
using Outcome = Result<Http::Answer, Http::Failure>;

// What the server does once it has read the request.
struct Play {
    QByteArray answer; // written at once
    QByteArray endless; // then written again and again until the client lets go
    bool close = true; // close after the answer (ignored when something is written endless)
    bool byteByByte = false;
};

void play(QTcpSocket* socket, const Play& p)
{
    if (p.byteByByte) {
        auto* timer = new QTimer(socket);
        auto next = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, p, next, timer] {
            if (*next < p.answer.size()) {
                socket->write(p.answer.mid((*next)++, 1));
                return;
            }
            timer->stop();
            socket->disconnectFromHost();
        });
        timer->start(1);
        return;
    }
    socket->write(p.answer);
    if (!p.endless.isEmpty())
        writeForever(socket, p.endless);
    else if (p.close)
        socket->disconnectFromHost();
}

QNetworkRequest requestTo(const QUrl& base, const QString& path = QStringLiteral("/p"))
{
    QUrl url = base;
    url.setPath(path);
    return QNetworkRequest(url);
}

Outcome exchange(const QNetworkRequest& request, Http::Limits limits = {}, CancellationToken cancel = {},
    const QByteArray& method = "GET", std::optional<QByteArray> body = std::nullopt)
{
    auto outcome = finish(Http::exchange(request, method, std::move(body), limits, std::move(cancel)), 20s);
    if (!outcome)
        return Unexpected { Http::Failure { Http::Failure::Kind::cancelled, QStringLiteral("did not finish") } };
    return std::move(*outcome);
}

Http::Limits small()
{
    Http::Limits limits;
    limits.headerBytes = 1024;
    limits.bodyBytes = 4096;
    return limits;
}
} // namespace

Q_DECLARE_METATYPE(Play)

class HttpExchangeTest : public QObject {
    Q_OBJECT

private slots:
    void readsWellFormedAnswers_data()
    {
        QTest::addColumn<Play>("play");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("content length") << Play { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" } << 200
                                        << QByteArray("hello");
        QTest::newRow("content length, connection kept")
            << Play { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", {}, false } << 200 << QByteArray("ok");
        QTest::newRow("chunked with extension and trailer")
            << Play { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n"
                      "0\r\nTrailer: x\r\n\r\n",
                   {}, false }
            << 200 << QByteArray("hello world");
        QTest::newRow("until close") << Play { "HTTP/1.1 200 OK\r\n\r\nhello" } << 200 << QByteArray("hello");
        QTest::newRow("interim answer first")
            << Play { "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok" } << 201
            << QByteArray("ok");
        QTest::newRow("bare line feeds") << Play { "HTTP/1.1 200 OK\nContent-Length: 2\n\nok" } << 200
                                         << QByteArray("ok");
        QTest::newRow("no content, connection kept")
            << Play { "HTTP/1.1 204 No Content\r\n\r\n", {}, false } << 204 << QByteArray();
        QTest::newRow("a redirect is an answer like any other")
            << Play { "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.2/\r\nContent-Length: 0\r\n\r\n" }
            << 307 << QByteArray();
        QTest::newRow("one byte at a time") << Play {
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", {}, true, true
        } << 200 << QByteArray("abcde");
    }

    void readsWellFormedAnswers()
    {
        QFETCH(Play, play);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RawServer server([&](QTcpSocket* socket, const QByteArray&) { ::play(socket, play); });
        const Outcome outcome = exchange(requestTo(server.base()));
        QVERIFY2(outcome.ok(), qPrintable(outcome.error().message));
        QCOMPARE(outcome->status, status);
        QCOMPARE(outcome->body, body);
        QCOMPARE(server.requests, 1);
    }

    void headersAreFoundByName()
    {
        RawServer server([](QTcpSocket* socket, const QByteArray&) {
            ::play(socket, { "HTTP/1.1 429 Too Many\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n" });
        });
        const Outcome outcome = exchange(requestTo(server.base()));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome->header("retry-after"), std::optional<QByteArray>("5"));
        QCOMPARE(outcome->header("location"), std::nullopt);
    }

    // Every part of an answer has a limit, checked while it arrives.
    void answersBeyondTheLimitsAreRefused_data()
    {
        QTest::addColumn<Play>("play");
        QTest::addColumn<QString>("message");

        const QString headers = QStringLiteral("has more than 1 KB of headers");
        const QString larger = QStringLiteral("is larger than 4 KB");
        const QString notHTTP = QStringLiteral("is not valid HTTP");
        QTest::newRow("endless headers") << Play { "HTTP/1.1 200 OK\r\n", "X-Filler: aaaaaaaaaaaaaaaa\r\n" } << headers;
        QTest::newRow("announced body beyond")
            << Play { "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", QByteArray(1024, 'a') } << larger;
        QTest::newRow("endless chunked body") << Play { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
            QByteArray("400\r\n" + QByteArray(1024, 'a') + "\r\n") }
                                              << larger;
        QTest::newRow("endless body until close")
            << Play { "HTTP/1.1 200 OK\r\n\r\n", QByteArray(1024, 'a') } << larger;
        QTest::newRow("chunk beyond") << Play { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n",
            QByteArray(1024, 'a') } << larger;
        QTest::newRow("endless chunk extension")
            << Play { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", "ext=1;" } << notHTTP;
        QTest::newRow("endless trailers")
            << Play { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "Trailer: value\r\n" } << headers;
        QTest::newRow("not HTTP") << Play { "SSH-2.0-OpenSSH_9.2\r\n\r\n" } << notHTTP;
        QTest::newRow("two lengths") << Play { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok" }
                                     << notHTTP;
        QTest::newRow("negative length") << Play { "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nok" } << notHTTP;
        QTest::newRow("header without a name")
            << Play { "HTTP/1.1 200 OK\r\n: x\r\nContent-Length: 0\r\n\r\n" } << notHTTP;
    }

    void answersBeyondTheLimitsAreRefused()
    {
        QFETCH(Play, play);
        QFETCH(QString, message);
        RawServer server([&](QTcpSocket* socket, const QByteArray&) { ::play(socket, play); });
        const Outcome outcome = exchange(requestTo(server.base()), small());
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::refused);
        QVERIFY2(outcome.error().message.contains(message), qPrintable(outcome.error().message));
        // The client let go of the connection.
        QVERIFY(spinUntil([&] { return server.open == 0; }));
    }

    // The reader's stricter rules, on the bytes alone.
    void strictRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status"); // 0: refused as not valid HTTP
        const QByteArray ok = "Content-Length: 2\r\n\r\nok";
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\n" + ok) << 200;
        QTest::newRow("HTTP/1.2") << QByteArray("HTTP/1.2 200 OK\r\n" + ok) << 0;
        QTest::newRow("HTTP/2") << QByteArray("HTTP/2 200 OK\r\n" + ok) << 0;
        QTest::newRow("chunked, any case")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n") << 200;
        QTest::newRow("another coding") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nok") << 0;
        QTest::newRow("a list of codings")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n") << 0;
        QTest::newRow("two codings") << QByteArray(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
            "2\r\nok\r\n0\r\n\r\n") << 0;
        QTest::newRow("NUL in a value") << QByteArray(QByteArray("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n", 27) + ok) << 0;
        QTest::newRow("bare CR in a value") << QByteArray("HTTP/1.1 200 OK\r\nX-A: a\rb\r\n" + ok) << 0;
        QTest::newRow("101 on a plain request") << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n" + ok) << 0;
        QByteArray five, six;
        for (int i = 0; i < 5; ++i)
            five += "HTTP/1.1 100 Continue\r\n\r\n";
        six = five + "HTTP/1.1 102 Processing\r\n\r\n";
        QTest::newRow("five interim answers") << QByteArray(five + "HTTP/1.1 200 OK\r\n" + ok) << 200;
        QTest::newRow("six interim answers") << QByteArray(six + "HTTP/1.1 200 OK\r\n" + ok) << 0;
    }
    void strictRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        // However the socket cuts the bytes, the same outcome.
        for (const qsizetype piece : { qsizetype(1), qsizetype(7), bytes.size() }) {
            const auto answer = Http::readAnswer(bytes, piece);
            if (status == 0) {
                QVERIFY2(!answer.ok(), qPrintable(QString::number(piece)));
                QVERIFY(answer.error().message.contains(u"is not valid HTTP"));
            } else {
                QVERIFY2(answer.ok(), qPrintable(answer.error().message));
                QCOMPARE(answer->status, status);
                QCOMPARE(answer->body, QByteArray("ok"));
            }
        }
    }

    // A server whose certificate is not trusted gets nothing, and the owner is told why.
    void untrustedCertificatesAreNamed_data()
    {
        QTest::addColumn<QString>("altName");
        QTest::addColumn<QString>("why");
        QTest::newRow("self-signed") << QStringLiteral("IP:127.0.0.1") << QStringLiteral("it is self-signed");
        QTest::newRow("another name") << QStringLiteral("DNS:nimbo.example.org")
                                      << QStringLiteral("it was issued for another name");
    }
    void untrustedCertificatesAreNamed()
    {
        QFETCH(QString, altName);
        QFETCH(QString, why);
        TlsServer server;
        QVERIFY2(server.start(altName), "openssl could not make a certificate");
        QUrl url = server.base();
        url.setPath(QStringLiteral("/nimbo/api/state"));
        QNetworkRequest request(url);
        request.setRawHeader("authorization", "Bearer secret-device-token");
        const Outcome outcome = exchange(request);
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::refused);
        QVERIFY2(outcome.error().message.contains(u"certificate of Nimbo's server is not trusted"),
            qPrintable(outcome.error().message));
        QVERIFY2(outcome.error().message.contains(why), qPrintable(outcome.error().message));
        QCOMPARE(server.requests, 0);
    }

    // An answer that runs to the connection's close is whole over TLS only when the TLS
    // close says so: a cut TCP connection may have lost its end.
    void closeDelimitedAnswersOverTls_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<bool>("whole");
        QTest::newRow("TLS close") << int(TlsServer::Ending::tlsClose) << true;
        QTest::newRow("TCP cut") << int(TlsServer::Ending::cut) << false;
    }
    void closeDelimitedAnswersOverTls()
    {
        QFETCH(int, ending);
        QFETCH(bool, whole);
        TlsServer server;
        QVERIFY2(server.start(QStringLiteral("IP:127.0.0.1")), "openssl could not make a certificate");
        server.answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"cars\": [1, 2";
        server.ending = TlsServer::Ending(ending);
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration before = trusting;
        trusting.addCaCertificate(server.certificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        QUrl url = server.base();
        url.setPath(QStringLiteral("/nimbo/api/state"));
        const Outcome outcome = exchange(QNetworkRequest(url));
        QSslConfiguration::setDefaultConfiguration(before);
        QCOMPARE(outcome.ok(), whole);
        if (whole)
            QCOMPARE(outcome.value().body, QByteArray("{\"cars\": [1, 2"));
        else
            QCOMPARE(outcome.error().kind, Http::Failure::Kind::unreachable);
    }

    // A million interim answers cost what a handful do: the reader stops at the sixth.
    void endlessInterimAnswersStopEarly()
    {
        QByteArray flood;
        for (int i = 0; i < 1'000'000; ++i)
            flood += "HTTP/1.1 100 Continue\r\n\r\n";
        flood += "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        const auto answer = Http::readAnswer(flood, 256 * 1024);
        QVERIFY(!answer.ok());
    }

    void noAnswerIsUnreachable_data()
    {
        QTest::addColumn<Play>("play");
        QTest::newRow("closed without an answer") << Play { "" };
        QTest::newRow("closed inside the head") << Play { "HTTP/1.1 200 OK\r\nContent-" };
        QTest::newRow("closed inside the body") << Play { "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc" };
        QTest::newRow("closed inside a chunk")
            << Play { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab" };
    }

    void noAnswerIsUnreachable()
    {
        QFETCH(Play, play);
        RawServer server([&](QTcpSocket* socket, const QByteArray&) { ::play(socket, play); });
        const Outcome outcome = exchange(requestTo(server.base()));
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::unreachable);
        QCOMPARE(server.requests, 1);
    }

    void nothingListeningIsUnreachable()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        closed.close();
        const Outcome outcome = exchange(requestTo(base));
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::unreachable);
    }

    // One byte a second keeps the idle timer happy; the deadline still ends it.
    void aSlowAnswerMeetsTheDeadline()
    {
        RawServer server([](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 200 OK\r\nX-Slow: ");
            writeForever(socket, "a", 50ms);
        });
        Http::Limits limits;
        limits.total = 1s;
        const Outcome outcome = exchange(requestTo(server.base()), limits);
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::refused);
        QCOMPARE(outcome.error().message,
            QStringLiteral("The Nimbo server took longer than 1 second to answer; Nimbo gave up."));
    }

    void aSilentServerMeetsTheIdleTimeout()
    {
        RawServer server([](QTcpSocket*, const QByteArray&) {});
        Http::Limits limits;
        limits.idle = 300ms;
        const Outcome outcome = exchange(requestTo(server.base()), limits);
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::unreachable);
    }

    void cancellingLetsGo()
    {
        RawServer server([](QTcpSocket*, const QByteArray&) {});
        CancellationSource source;
        QTimer::singleShot(100, [&] { source.cancel(); });
        const Outcome outcome = exchange(requestTo(server.base()), {}, source.token());
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::cancelled);
        QVERIFY(spinUntil([&] { return server.open == 0; }));
    }

    void requestAsWritten()
    {
        RawServer server([](QTcpSocket* socket, const QByteArray&) {
            ::play(socket, { "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" });
        });
        QNetworkRequest request = requestTo(server.base(), QStringLiteral("/nimbo/api/x"));
        QUrl url = request.url();
        url.setQuery(QStringLiteral("since=1&mode=a%20b"));
        request.setUrl(url);
        request.setRawHeader("authorization", "Bearer t0ken");
        QVERIFY(exchange(request, {}, {}, "POST", QByteArray("{}")).ok());
        QCOMPARE(server.heads.size(), 1);
        const QList<QByteArray> lines = server.heads.first().split('\n');
        QCOMPARE(lines.first().trimmed(), QByteArray("POST /nimbo/api/x?since=1&mode=a%20b HTTP/1.1"));
        const QByteArray head = server.heads.first();
        QVERIFY(head.contains(QByteArray(
            "\r\nhost: " + server.base().host().toLatin1() + ':' + QByteArray::number(server.base().port()) + "\r\n")));
        QVERIFY(head.contains("\r\nauthorization: Bearer t0ken\r\n"));
        QVERIFY(head.contains("\r\ncontent-length: 2\r\n"));
        QVERIFY(head.contains("\r\nconnection: close"));
    }

    // A header value that would end its line early is never written.
    void headerInjectionIsNeverSent()
    {
        RawServer server([](QTcpSocket* socket, const QByteArray&) { ::play(socket, { "HTTP/1.1 200 OK\r\n\r\n" }); });
        QNetworkRequest request = requestTo(server.base());
        request.setRawHeader("authorization", "Bearer a\r\nx-injected: 1");
        const Outcome outcome = exchange(request);
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().kind, Http::Failure::Kind::refused);
        QTest::qWait(50);
        QCOMPARE(server.connections, 0);
    }
};

QTEST_GUILESS_MAIN(HttpExchangeTest)
#include "tst_httpexchange.moc"
