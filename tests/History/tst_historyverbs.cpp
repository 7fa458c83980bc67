// The sessions, savings and trends verbs of `nimbo`, run as a user runs them.
#include "ReadingsLog/LogRow.h"
#include "RawServer.h"
#include "ServerProcess.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// 2024-05-01 12:00 UTC.
constexpr double noon = 1714564800;

LogRow at(double unixSeconds)
{
    return LogRow(Date::fromUnixSeconds(unixSeconds));
}

// One log row of a charge. The energy is a running total for the session, not the amount since the
// last row; an empty value leaves it unset, as the rows that end a session do here.
LogRow charging(double t, const char* state, std::optional<double> kwh, bool home, bool fast = false)
{
    LogRow r = at(t);
    r.charging = QString::fromLatin1(state);
    r.energyAddedKwh = kwh;
    r.atHome = home;
    r.fast = fast;
    return r;
}

// Bad output does not stop the test here: the text is logged and a default tree returned, so the
// failure shows up in the caller's own checks.
JSONTree parse(const QByteArray& out)
{
    auto tree = JSONTree::decode(out);
    if (!tree)
        qWarning("not JSON: %s", out.constData());
    return tree.valueOr(JSONTree());
}

// Gives -1 both for a missing key and for a value that is not a number, so a comparison fails
// without dereferencing a null pointer. It cannot tell those cases from a real -1.
double num(const JSONTree& t, const char* key)
{
    return t[key] ? t[key]->number().value_or(-1) : -1;
}
// A missing key and a value of another type both read as an empty string.
QString str(const JSONTree& t, const char* key)
{
    return t[key] ? t[key]->qstring().value_or(QString()) : QString();
}

} // namespace

class TestHistoryVerbs : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Set in initTestCase, which QTest runs before any _data slot, so the tables can use these
    // paths in their rows.
    QString logPath, homeOnlyPath, receiptsPath;

    TestSupport::Run nimbo(QStringList args)
    {
        return TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")), args);
    }

    // Writes one JSON object per line, in the order given and without sorting. A failing QVERIFY
    // returns from this helper only, so the calling test carries on.
    static void write(const QString& path, const std::vector<LogRow>& rows)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const LogRow& r : rows)
            f.write(Json::encode(r).value() + '\n');
    }

private slots:
    void initTestCase()
    {
        logPath = dir.filePath(QStringLiteral("readings.jsonl"));
        homeOnlyPath = dir.filePath(QStringLiteral("home.jsonl"));
        receiptsPath = dir.filePath(QStringLiteral("receipts.json"));
        // A home charge, a fast charge on a trip, and a charge somewhere else.
        std::vector<LogRow> rows { charging(noon, "Charging", 0.5, true), charging(noon + 600, "Complete", 10, true),
            charging(noon + 700, "Disconnected", {}, true), charging(noon + 86400, "Charging", 20, false, true),
            charging(noon + 86400 + 900, "Disconnected", {}, false), charging(noon + 2 * 86400, "Charging", 4, false),
            charging(noon + 2 * 86400 + 60, "Charging", 6, false) };
        // The first two rows open and finish the home charge, so these levels must come out as its
        // startSoc and endSoc.
        rows[0].soc = 40;
        rows[1].soc = 55;
        LogRow t1 = at(noon + 3600);
        // Only the rear right tyre is low. The row a day later has four equal ones, so whether
        // there is an alert depends on which day is the newest in the window.
        t1.tires = Tires { 2.9, 2.9, 2.9, 2.69 };
        t1.version = QStringLiteral("2024.14.5");
        LogRow t2 = at(noon + 86400 + 3600);
        t2.tires = Tires { 2.9, 2.9, 2.9, 2.9 };
        t2.version = QStringLiteral("2024.20.1");
        // Half a battery for 150 miles gives the 300 miles at full charge that the trends test
        // expects.
        t2.soc = 50;
        t2.rangeMi = 150;
        // Both rows are appended behind charging rows with later times, so the log is not in time
        // order and the program has to cope with that.
        rows.push_back(t1);
        rows.push_back(t2);
        write(logPath, rows);

        // The two odometer readings lie on either side of the home charge and give 250 miles
        // driven.
        LogRow odo1 = at(noon - 3600);
        odo1.odometerMi = 1000;
        LogRow odo2 = at(noon + 7200);
        odo2.odometerMi = 1250;
        write(homeOnlyPath,
            { charging(noon, "Charging", 10, true), charging(noon + 600, "Disconnected", {}, true), odo1, odo2 });

        QFile receipts(receiptsPath);
        QVERIFY(receipts.open(QIODevice::WriteOnly));
        // Starts a minute before the first logged row of the fast charge, so the receipt has to be
        // matched by nearness in time, not by an equal start.
        const QString fastStart
            = QDateTime::fromSecsSinceEpoch(qint64(noon + 86400 - 60), QTimeZone::utc()).toString(Qt::ISODate);
        // The first receipt belongs to the fast charge. The second dates from 2020, when the log
        // has no session, and must be reported as unmatched.
        receipts.write(QStringLiteral(R"([{"sessionId": 71, "siteLocationName": "Gilroy", "chargeStartDateTime": "%1",
              "fees": [{"feeType": "CHARGING", "currencyCode": "USD", "totalDue": 12.4}]},
             {"sessionId": 72, "chargeStartDateTime": "2020-01-01T00:00:00Z", "fees": []}])")
                           .arg(fastStart)
                           .toUtf8());
    }

    void sessionsAsJson()
    {
        // The German locale is there to show that it changes the labels while the numbers in the
        // JSON keep their usual form.
        const auto r = nimbo({ QStringLiteral("sessions"), QStringLiteral("--json"), QStringLiteral("--log"), logPath,
            QStringLiteral("--home-rate"), QStringLiteral("0.3"), QStringLiteral("--receipts"), receiptsPath,
            QStringLiteral("--locale"), QStringLiteral("de_DE") });
        QCOMPARE(r.exitCode, 0);
        const JSONTree out = parse(r.out);
        const auto* sessions = out["sessions"]->array();
        QVERIFY(sessions);
        // Seven charging rows fold into three sessions: a "Disconnected" row closes the first and
        // the second, and the last stays open.
        QCOMPARE(sessions->size(), std::size_t(3));
        const JSONTree& home = (*sessions)[0];
        QCOMPARE(num(home, "start"), noon);
        // The session ends with the "Complete" row at 600 seconds, not with the unplugging at 700.
        QCOMPARE(num(home, "end"), noon + 600);
        // The last running total counts: 0.5 and then 10 make 10 kWh, not 10.5.
        QCOMPARE(num(home, "kwh"), 10.0);
        QCOMPARE(num(home, "startSoc"), 40.0);
        QCOMPARE(num(home, "endSoc"), 55.0);
        QCOMPARE(home["open"]->boolean(), std::optional(false));
        QCOMPARE(str(*home["price"], "kind"), QStringLiteral("home"));
        // 10 kWh at 0.3 a kWh.
        QCOMPARE(num(*home["price"], "usd"), 3.0);
        QCOMPARE(num(*home["price"], "ratePerKwh"), 0.3);
        // German formatting uses a decimal comma and puts a no-break space, U+00A0, before the
        // currency sign; an ordinary space would not match.
        QCOMPARE(str(*home["price"], "label"), QStringLiteral("3,00\u00a0$"));

        const JSONTree& fast = *(*sessions)[1]["price"];
        QCOMPARE(str(fast, "kind"), QStringLiteral("supercharger"));
        // The price comes from the receipt's charging fee; the home rate plays no part in this
        // session.
        QCOMPARE(num(fast, "total"), 12.4);
        QCOMPARE(str(fast, "currency"), QStringLiteral("USD"));
        QCOMPARE(str(fast, "site"), QStringLiteral("Gilroy"));

        const JSONTree& away = (*sessions)[2];
        // The log stops while the state is still "Charging", so the session counts as open.
        QCOMPARE(away["open"]->boolean(), std::optional(true));
        // No row carries a power reading, so the key is left out instead of being written as zero.
        QVERIFY(!away["peakKw"]);
        QCOMPARE(str(*away["price"], "kind"), QStringLiteral("unpriced"));
        QCOMPARE(str(*away["price"], "reason"), QStringLiteral("Away from home: price unknown"));
        QCOMPARE(str(*away["price"], "label"), QStringLiteral("\u2014"));

        QCOMPARE(*out["unmatched"], JSONTree::array({ 72 }));
    }

    void sessionsAsText()
    {
        // With neither a home rate nor receipts, the home and fast sessions each explain what is
        // missing, and the last one is shown as still running.
        const auto r = nimbo({ QStringLiteral("sessions"), QStringLiteral("--log"), logPath, QStringLiteral("--locale"),
            QStringLiteral("en_US") });
        QCOMPARE(r.exitCode, 0);
        const QString text = QString::fromUtf8(r.out);
        QVERIFY2(text.contains(QStringLiteral("Add your home rate in Settings")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("No Supercharger receipt yet")));
        QVERIFY(text.contains(QStringLiteral("still charging")));
    }

    void savings_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("withReceipts");
        QTest::addColumn<QByteArray>("expected");
        // 250 miles at 25 mpg take 10 gallons, which cost 40 at a price of 4; the 10 kWh charged
        // at home cost 1.50, leaving 38.50.
        QTest::newRow("saved") << QStringLiteral("home") << true << QByteArray(R"({"outcome":"saved","usd":38.5})");
        // Leaving out the option differs from passing an empty list: without receipts, charges
        // away from home cannot be ruled out, so no figure is given.
        QTest::newRow("receipts not fetched") << QStringLiteral(
            "home") << false << QByteArray(R"({"outcome":"unavailable","text":"Waiting on Supercharger receipts"})");
        QTest::newRow("charged away")
            << QStringLiteral("all") << true
            << QByteArray(R"({"outcome":"unavailable","text":"Charging away from home is in this window"})");
    }
    void savings()
    {
        QFETCH(QString, log);
        QFETCH(bool, withReceipts);
        QFETCH(QByteArray, expected);
        // The time is formatted with 'f' and no decimals because the default format keeps six
        // significant digits and would turn it into an exponent.
        QStringList args { QStringLiteral("savings"), QStringLiteral("--json"), QStringLiteral("--log"),
            log == u"home" ? homeOnlyPath : logPath, QStringLiteral("--since"), QString::number(noon - 86400, 'f', 0),
            QStringLiteral("--home-rate"), QStringLiteral("0.15"), QStringLiteral("--mpg"), QStringLiteral("25"),
            QStringLiteral("--gas-price"), QStringLiteral("4") };
        if (withReceipts) {
            // An empty list: fetched, and nothing to match.
            const QString empty = dir.filePath(QStringLiteral("none.json"));
            QFile f(empty);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[]");
            // Closing flushes the buffered bytes to disk before the program opens the file.
            f.close();
            args << QStringLiteral("--receipts") << empty;
        }
        const auto r = nimbo(args);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), expected); // 4 × 250 / 25 − 0.15 × 10
    }

    void trendsAsJson()
    {
        // The clock and the time zone are passed in, so the result does not depend on when or
        // where the test runs. Both tyre rows were logged at 13:00 UTC, which is 22:00 in Tokyo on
        // the same date.
        const auto r = nimbo({ QStringLiteral("trends"), QStringLiteral("--json"), QStringLiteral("--log"), logPath,
            QStringLiteral("--days"), QStringLiteral("7"), QStringLiteral("--now"),
            QString::number(noon + 3 * 86400, 'f', 0), QStringLiteral("--tz"), QStringLiteral("Asia/Tokyo") });
        QCOMPARE(r.exitCode, 0);
        const JSONTree out = parse(r.out);
        const auto* tires = out["tires"]->array();
        QCOMPARE(tires->size(), std::size_t(2));
        // Tokyo midnight of 2024-05-01 (15:00 UTC the day before).
        QCOMPARE(num((*tires)[0], "day"), noon - 21 * 3600);
        QCOMPARE(num(*(*tires)[0]["tires"], "rr"), 2.69);
        QCOMPARE(num((*out["rangeAt100"]->array())[0], "estimateAt100Mi"), 300.0);
        // The low tyre belongs to the older day; the alert looks at the newest day alone, so it is
        // an explicit null.
        QVERIFY(out["tireAlert"]->isNull()); // the newest day's tyres are even
        const auto* software = out["software"]->array();
        QCOMPARE(software->size(), std::size_t(2));
        QCOMPARE(str((*software)[1], "version"), QStringLiteral("2024.20.1"));
        // The exact time of the reading that first showed the version, not the start of its day.
        QCOMPARE(num((*software)[1], "firstSeen"), noon + 86400 + 3600);

        // Here "now" is two hours after noon, before the even tyre reading of the next day, so the
        // row with the low tyre is the newest one.
        const auto older = nimbo({ QStringLiteral("trends"), QStringLiteral("--json"), QStringLiteral("--log"), logPath,
            QStringLiteral("--days"), QStringLiteral("1"), QStringLiteral("--now"),
            QString::number(noon + 7200, 'f', 0), QStringLiteral("--tz"), QStringLiteral("UTC") });
        // The value is copied out, because the parsed tree is a temporary that is gone at the end
        // of this statement.
        const JSONTree alert = *parse(older.out)["tireAlert"];
        QCOMPARE(str(alert, "wheel"), QStringLiteral("Rear right"));
        // 0.21 bar below the other three is about 3.05 psi, just over the limit checked here.
        QVERIFY(num(alert, "psiBelowOthers") > 3);
    }

    // Exit code 2 means the command line itself is wrong; 1 means the arguments were understood
    // but a file could not be used.
    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        const QString log = QStringLiteral("--log");
        QTest::newRow("unknown option") << QStringList { QStringLiteral("sessions"), QStringLiteral("--frobnicate") }
                                        << 2;
        QTest::newRow("no log") << QStringList { QStringLiteral("sessions") } << 2;
        QTest::newRow("rate not a number") << QStringList { QStringLiteral("sessions"), log, logPath,
            QStringLiteral("--home-rate"), QStringLiteral("cheap") }
                                           << 2;
        // Everything but --mpg is given, so the missing option is the one possible cause.
        QTest::newRow("savings without mpg") << QStringList { QStringLiteral("savings"), log, logPath,
            QStringLiteral("--since"), QStringLiteral("0"), QStringLiteral("--home-rate"), QStringLiteral("0.1"),
            QStringLiteral("--gas-price"), QStringLiteral("4") }
                                             << 2;
        QTest::newRow("bad zone") << QStringList { QStringLiteral("trends"), log, logPath, QStringLiteral("--days"),
            QStringLiteral("3"), QStringLiteral("--tz"), QStringLiteral("Mars/Olympus") }
                                  << 2;
        QTest::newRow("days not whole") << QStringList { QStringLiteral("trends"), log, logPath,
            QStringLiteral("--days"), QStringLiteral("2.5") }
                                        << 2;
        QTest::newRow("missing log file")
            << QStringList { QStringLiteral("sessions"), log, dir.filePath(QStringLiteral("nope")) } << 1;
        QTest::newRow("log is a folder") << QStringList { QStringLiteral("trends"), log, dir.path(),
            QStringLiteral("--days"), QStringLiteral("3") }
                                         << 1;
        // The log doubles as the bad receipts file: each of its lines is JSON, but several objects
        // in a row do not form one document.
        QTest::newRow("receipts not JSON")
            << QStringList { QStringLiteral("sessions"), log, logPath, QStringLiteral("--receipts"), logPath } << 1;
    }
    void badCommandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        const auto r = nimbo(args);
        QCOMPARE(r.exitCode, exitCode);
        // An error leaves standard output empty, so a script reading it never gets a partial
        // report. The reason goes to standard error as a single line that starts with the verb.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith(QByteArray("nimbo " + args.first().toUtf8() + ": ")), r.err.constData());
    }

    // `nimbo history` tells days as the owner lives them: east of UTC a reading taken in the
    // evening UTC belongs to the next day. A server that fails makes the report incomplete: exit 1.
    void historyInTheOwnersDays()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data"))));
        const QDate today = QDateTime::currentDateTimeUtc().date();
        // 20:00 UTC two days ago is 05:00 yesterday in Tokyo, nine hours ahead, so the two ways of
        // counting days give different dates.
        const double evening = QDateTime(today.addDays(-2), QTime(20, 0), QTimeZone::utc()).toSecsSinceEpoch();
        LogRow tires = at(evening);
        tires.tires = Tires { 2.9, 2.9, 2.9, 2.9 };
        tires.soc = 50;
        tires.rangeMi = 150;
        write(home.filePath(QStringLiteral("data/readings.jsonl")), { tires });
        // The settings and data folders point into the temporary directory, so the program does
        // not read or change those of the user running the tests.
        const QStringList env { QStringLiteral("TZ=Asia/Tokyo"),
            QStringLiteral("NIMBO_CONFIG_DIR=") + home.filePath(QStringLiteral("config")),
            QStringLiteral("NIMBO_DATA_DIR=") + home.filePath(QStringLiteral("data")),
            QStringLiteral("NIMBO_SERVER=") };
        const auto run = [&](const QStringList& extra, const QStringList& moreEnv = {}) {
            // The extra variables are appended after the common ones, letting one run add a token
            // without disturbing the others.
            return TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
                QStringList { QStringLiteral("history") } + extra, {}, std::chrono::seconds(30), env + moreEnv);
        };
        const auto r = run({});
        QCOMPARE(r.exitCode, 0);
        // Yesterday's date, although the reading was taken on the day before that in UTC.
        const QByteArray tokyoDay = today.addDays(-1).toString(Qt::ISODate).toUtf8();
        const QByteArray tyres = "  " + tokyoDay + "  FL 2.90";
        const QByteArray range = "  " + tokyoDay + "  300 mi";
        QVERIFY2(r.out.contains(tyres), r.out.constData());
        QVERIFY2(r.out.contains(range), r.out.constData());

        TestSupport::ServerProcess server;
        // The server is told to answer with errors, so the part of the report that needs it fails
        // while the part built from the log does not.
        QVERIFY(server.start({ QStringLiteral("--fault"), QStringLiteral("server-error") }));
        const auto failed = run(
            { QStringLiteral("--server"), server.base }, { QStringLiteral("NIMBO_DEVICE_TOKEN=") + server.token });
        QCOMPARE(failed.exitCode, 1);
        // What could be worked out is still reported.
        QVERIFY2(failed.out.contains(tyres), failed.out.constData());
    }

    // The 30-day savings window of `nimbo history` takes a home session by its end, as
    // `nimbo savings` does: one that began before the window and ended inside it counts.
    // The server answers with no receipts (the receipts are fetched, none away from home),
    // so the outcome is decided by the log alone.
    void historySavingsWindowByTheSessionsEnd_data()
    {
        QTest::addColumn<double>("startDaysAgo");
        QTest::addColumn<QByteArray>("expected");
        // The start is one hour before the 30-day window. With two hours of charging the end falls
        // one hour inside it, so a rule based on the start would lose the session.
        QTest::newRow("began before, ended inside") << 30.0 + 1.0 / 24 << QByteArray(R"({"usd":38.5})");
        // This one ends 30 days and 22 hours ago, outside the window by either rule.
        QTest::newRow("ended before the window")
            << 31.0 << QByteArray(R"({"unavailable":"No home charging in the last 30 days"})");
    }
    void historySavingsWindowByTheSessionsEnd()
    {
        QFETCH(double, startDaysAgo);
        QFETCH(QByteArray, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data"))));
        // The program reads its own clock slightly later. The rows keep at least an hour between
        // the session's end and the window's edge, so a few seconds make no difference.
        const double now = double(QDateTime::currentSecsSinceEpoch());
        const double start = now - startDaysAgo * 86400;
        // Two hours of charging at home; the window's miles come from its two odometer readings.
        LogRow odo1 = at(now - 29 * 86400);
        odo1.odometerMi = 1000;
        LogRow odo2 = at(now - 86400);
        odo2.odometerMi = 1250;
        // The session ends with the "Complete" row after 7200 seconds; the unplugging 100 seconds
        // later does not extend it.
        const std::vector<LogRow> rows { charging(start, "Charging", 0.5, true),
            charging(start + 7200, "Complete", 10, true), charging(start + 7300, "Disconnected", {}, true), odo1,
            odo2 };
        const QString logFile = home.filePath(QStringLiteral("data/readings.jsonl"));
        write(logFile, rows);

        // Every request gets the same empty list, whatever its path. Content-Length is 2 for the
        // two bytes of "[]", and disconnectFromHost sends what is still buffered before closing.
        TestSupport::RawServer server([](QTcpSocket* socket, const QByteArray&) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n[]");
            socket->disconnectFromHost();
        });
        QVERIFY(server.listening());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("NIMBO_DATA_DIR"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("NIMBO_SERVER"), QString());
        env.insert(QStringLiteral("NIMBO_DEVICE_TOKEN"), QStringLiteral("test-token"));
        // The test's server answers on this thread: the program runs while the events go on.
        const auto runHere = [&](const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(TestSupport::binary(QStringLiteral("nimbo")), args);
            // Closes the program's standard input, so a read from it would see the end instead of
            // waiting.
            p.closeWriteChannel();
            // A blocking wait would keep this thread from answering the program's requests, and
            // both sides would stall; spinning lets the server's socket events through.
            const bool ended = TestSupport::spinUntil([&] { return p.state() == QProcess::NotRunning; }, 60s);
            if (!ended) {
                // The process must be gone before the QProcess is destroyed at the end of the
                // lambda.
                p.kill();
                p.waitForFinished();
            }
            // A timeout and a crash both become -1, so neither can pass for an ordinary exit code.
            return std::pair { ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput() };
        };
        // Each setting is stored by its own run of the program in the shared settings folder,
        // where the history run below picks it up. The values match those passed to `nimbo
        // savings` further down.
        for (const auto& [key, value] : { std::pair { "homeRate", "0.15" }, { "gasPrice", "4" }, { "mpg", "25" } })
            QCOMPARE(runHere({ QStringLiteral("settings"), QStringLiteral("set"), QString::fromLatin1(key),
                         QString::fromLatin1(value) })
                         .first,
                0);

        const auto [code, out] = runHere(
            { QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--server"), server.base().toString() });
        QCOMPARE(code, 0);
        const JSONTree report = parse(out);
        QVERIFY2(report["savings"], out.constData());
        QCOMPARE(report["savings"]->encode().value(), expected);
        // Shows that the program did ask the server, so the result does not come from skipping the
        // receipts.
        QVERIFY(server.requests >= 1);

        // `nimbo savings` over the same rows and the same window says the same.
        const QString none = home.filePath(QStringLiteral("none.json"));
        QFile empty(none);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.write("[]");
        empty.close();
        // Uses the same "now" as the rows and the same 30 days, with an empty receipts file in
        // place of the server's empty answer. This run needs no server, so a plain wait will do.
        const auto savings = nimbo({ QStringLiteral("savings"), QStringLiteral("--json"), QStringLiteral("--log"),
            logFile, QStringLiteral("--since"), QString::number(now - 30 * 86400, 'f', 0), QStringLiteral("--home-rate"),
            QStringLiteral("0.15"), QStringLiteral("--mpg"), QStringLiteral("25"), QStringLiteral("--gas-price"),
            QStringLiteral("4"), QStringLiteral("--receipts"), none });
        QCOMPARE(savings.exitCode, 0);
        const JSONTree verb = parse(savings.out);
        // The two verbs name things differently: a figure is "usd" in both, but the reason for
        // having none is "unavailable" in one and "text" in the other.
        if (const JSONTree* usd = verb["usd"])
            QCOMPARE(report["savings"]->find("usd")->number(), usd->number());
        else
            QCOMPARE(str(*report["savings"], "unavailable"), str(verb, "text"));
    }

    // No FILE argument blocks on a FIFO, reads a device forever or takes in gigabytes.
    void filesThatAreNotFiles_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // A FIFO with no writer blocks whoever opens it for reading, so the program has to check
        // the kind of file before it starts reading.
        if (!QFileInfo::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString huge = dir.filePath(QStringLiteral("huge.json"));
        if (!QFileInfo::exists(huge)) {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 16 MB is 16777216 bytes; with one more space and the two brackets the file has
            // 16777219. Leading spaces are valid JSON, so size alone can be the reason for
            // refusing it.
            f.write(QByteArray((16 << 20) + 1, ' ') + "[]");
        }
        const QString zero = QStringLiteral("/dev/zero");
        const QString notRegular = QStringLiteral("not a regular file");
        const QString tooBig = QStringLiteral("more than 16 MB");
        const QString log = QStringLiteral("--log");
        const QString receipts = QStringLiteral("--receipts");
        QTest::newRow("decode a device") << QStringList { QStringLiteral("decode"), zero } << notRegular;
        QTest::newRow("decode a FIFO") << QStringList { QStringLiteral("decode"), fifo } << notRegular;
        QTest::newRow("decode a huge document") << QStringList { QStringLiteral("decode"), huge } << tooBig;
        QTest::newRow("log a FIFO") << QStringList { QStringLiteral("sessions"), log, fifo } << notRegular;
        QTest::newRow("log a device") << QStringList { QStringLiteral("trends"), log, zero, QStringLiteral("--days"),
            QStringLiteral("3") } << notRegular;
        // The log is a good one here, so the refusal has to come from the receipts argument.
        QTest::newRow("receipts a device")
            << QStringList { QStringLiteral("sessions"), log, logPath, receipts, zero } << notRegular;
        QTest::newRow("receipts huge") << QStringList { QStringLiteral("savings"), log, logPath, receipts, huge,
            QStringLiteral("--since"), QStringLiteral("0"), QStringLiteral("--home-rate"), QStringLiteral("0.1"),
            QStringLiteral("--gas-price"), QStringLiteral("4"), QStringLiteral("--mpg"), QStringLiteral("30") }
                                       << tooBig;
        // Both file arguments are unusable and share the same reason, so the row holds whichever
        // is checked first.
        QTest::newRow("statement drives a FIFO")
            << QStringList { QStringLiteral("statement"), QStringLiteral("--month"), QStringLiteral("2024-05"),
                   QStringLiteral("--drives"), fifo, QStringLiteral("--charges"), zero, QStringLiteral("--gas-price"),
                   QStringLiteral("4"), QStringLiteral("--mpg"), QStringLiteral("30") }
            << notRegular;
    }
    void filesThatAreNotFiles()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        // The time limit turns a program stuck on a FIFO or an endless device into a failed row
        // instead of a hanging test.
        const auto r = TestSupport::run(
            TestSupport::binary(QStringLiteral("nimbo")), args, {}, std::chrono::seconds(20));
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(reason), r.err.constData());
    }

    void standardInputStaysAFile()
    {
        const QByteArray document = R"({"charge_state": {"battery_level": 64}})";
        // The dash stands for standard input. It is not a path to a regular file, so the check
        // that refuses devices and FIFOs must let it through.
        const auto r = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("decode"), QStringLiteral("--json"), QStringLiteral("-") }, document);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(r.out.contains("64"));
    }

    void help()
    {
        for (const char* verb : { "sessions", "savings", "trends" }) {
            const auto r = nimbo({ QString::fromLatin1(verb), QStringLiteral("--help") });
            QCOMPARE(r.exitCode, 0);
            // The usage line has to name the verb that was asked about, so a general help text
            // would not pass.
            QVERIFY2(r.out.startsWith(QByteArray(QByteArray("Usage: nimbo ") + verb)), r.out.constData());
            QVERIFY(r.out.contains("--json"));
            QVERIFY(r.out.contains("--locale"));
        }
    }
};

QTEST_GUILESS_MAIN(TestHistoryVerbs)
#include "tst_historyverbs.moc"
