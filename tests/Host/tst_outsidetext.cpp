// What a hostile Nimbo server can put into the command line's output: escape sequences and
// bidirectional overrides in a car's name, its VIN and a problem's message reach the
// terminal as visible text, and a huge unknown value is cut to a line.
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "RawServer.h"
#include "TestSupport.h"
#include "TlsServer.h"

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

QByteArray answer(int status, const QByteArray& body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The hostile server: GET /connection and GET /vehicles as the row scripts them.
struct Hostile {
    int connectionStatus = 200;
    QByteArray connection = "{\"signedIn\":true,\"loginRequired\":false,\"vehicleSelected\":false,\"connected\":false,"
                            "\"pairingLink\":\"https://tesla.com/_ak/x\"}";
    QByteArray vehicles;
};

} // namespace

class TestOutsideText : public QObject {
    Q_OBJECT

private slots:
    void statusShowsServerTextAsText_data()
    {
        QTest::addColumn<int>("connectionStatus");
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<QByteArray>("vehicles");
        const QByteArray signedIn = Hostile {}.connection;
        QTest::newRow("names and VINs") << 200 << signedIn
                                        << QByteArray(
                                               "[{\"vin\":\"5YJ\\u001b]0;pwned\\u0007\",\"name\":\"Blue\\u001b[2J"
                                               "\\nConnected\",\"state\":\"online\"},"
                                               "{\"vin\":\"V2\",\"name\":\"evil\\u202etxt\",\"state\":\"asleep\"}]");
        QTest::newRow("a problem's message")
            << 500 << QByteArray("{\"error\":\"boom\",\"message\":\"\\u001b[2J\\u001b[HConnected\\u0007\"}")
            << QByteArray();
        QTest::newRow("a huge unknown value") << 200 << signedIn
                                              << QByteArray("[{\"vin\":\"V1\",\"name\":\"One\",\"state\":\"")
                + QByteArray(1 << 20, 'A') + QByteArray("\"},{\"vin\":\"V2\",\"name\":\"Two\",\"state\":\"online\"}]");
    }
    void statusShowsServerTextAsText()
    {
        QFETCH(int, connectionStatus);
        QFETCH(QByteArray, connection);
        QFETCH(QByteArray, vehicles);
        RawServer server([&](QTcpSocket* socket, const QByteArray& head) {
            if (head.startsWith("GET /nimbo/api/connection"))
                socket->write(answer(connectionStatus, connection));
            else if (head.startsWith("GET /nimbo/api/vehicles"))
                socket->write(answer(200, vehicles));
            else
                socket->write(answer(404, "{\"error\":\"not_found\"}"));
            socket->disconnectFromHost();
        });
        QVERIFY(server.listening());
        QTemporaryDir home;
        const Run r = runWhileServing(binary(QStringLiteral("nimbo")), { QStringLiteral("status") }, 60s,
            { QStringLiteral("NIMBO_SERVER=") + server.base().toString(),
                QStringLiteral("NIMBO_DEVICE_TOKEN=test-token"), QStringLiteral("NIMBO_CONFIG_DIR=") + home.path(),
                QStringLiteral("NIMBO_DATA_DIR=") + home.path() });
        QVERIFY2(r.exitCode >= 0, r.err.constData());
        const QByteArray all = r.out + r.err;
        QVERIFY2(!all.contains('\x1b') && !all.contains('\x07'), all.left(2000).constData());
        QVERIFY2(!all.contains("\xe2\x80\xae"), all.left(2000).constData()); // U+202E
        // No line of the output is one the server wrote for it.
        for (const QByteArray& line : all.split('\n'))
            QVERIFY2(line.trimmed() != "Connected", all.constData());
        QVERIFY2(all.size() < 20'000, QByteArray::number(all.size()).constData());
    }

    // A server whose certificate is not trusted is not "offline": the owner reads why, and
    // what to check, and the server hears nothing.
    void anUntrustedServerIsNamed()
    {
        TlsServer server;
        QVERIFY2(server.start(QStringLiteral("IP:127.0.0.1")), "openssl could not make a certificate");
        QTemporaryDir home;
        const Run r = runWhileServing(binary(QStringLiteral("nimbo")), { QStringLiteral("status") }, 60s,
            { QStringLiteral("NIMBO_SERVER=") + server.base().toString(),
                QStringLiteral("NIMBO_DEVICE_TOKEN=test-token"), QStringLiteral("NIMBO_CONFIG_DIR=") + home.path(),
                QStringLiteral("NIMBO_DATA_DIR=") + home.path() });
        const QByteArray all = r.out + r.err;
        QVERIFY2(all.contains("The certificate of Nimbo's server is not trusted: it is self-signed."), all.constData());
        QVERIFY2(all.contains("Check the server address"), all.constData());
        QVERIFY2(!all.contains("Offline"), all.constData());
        QCOMPARE(server.requests, 0);
    }
};

QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
