// The History place against the reference server on loopback: the statement and the
// savings hold what the command line computes, in other time zones and locales too; a
// month change asks again and an answer for the month left behind is dropped; exports
// and their failures; the spend card shows the server's numbers.
#include "ChargingScreen.h"
#include "ChargingSessionsModel.h"
#include "DrivesCard.h"
#include "HistoryPlace.h"
#include "SpendCard.h"
#include "StatementCard.h"
#include "TimelineCard.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Client/LiveService.h"
#include "Design/Buttons.h"
#include "Faults.h"
#include "Foundation/SettingsStore.h"
#include "History/Money.h"
#include "History/Statement.h"
#include "Host/Host.h"
#include "NimboServer.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/AccountRecords.h"
#include "Records/Snapshot.h"

#include "TaskRunner.h"
#include "TestSupport.h"

#include <QFile>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using TestSupport::finish;
using TestSupport::spinUntil;

namespace {

Date at(const char* iso)
{
    return Date::fromUnixMillis(
        double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

Date localMidnight(int year, int month, const QTimeZone& zone)
{
    return Date::fromUnixMillis(double(QDateTime(QDate(year, month, 1), QTime(0, 0), zone).toMSecsSinceEpoch()));
}

LogRow charging(const char* when, const char16_t* state, std::optional<double> kwh)
{
    LogRow r(at(when));
    r.charging = QString::fromUtf16(state);
    if (kwh)
        r.energyAddedKwh = *kwh;
    r.atHome = true;
    r.fast = false;
    return r;
}

LogRow odometer(const char* when, double miles)
{
    LogRow r(at(when));
    r.odometerMi = miles;
    return r;
}

// Home charging and driving in October, well inside the month in every zone and before
// the server's own history (the 30 days before its start), so no receipt falls in its window.
std::vector<LogRow> octoberRows()
{
    return {
        odometer("2026-10-05T08:00:00Z", 12000),
        charging("2026-10-10T20:00:00Z", u"Charging", 0.0),
        charging("2026-10-10T21:00:00Z", u"Charging", 7.5),
        charging("2026-10-10T23:00:00Z", u"Complete", 21.25),
        charging("2026-10-10T23:30:00Z", u"Disconnected", std::nullopt),
        charging("2026-10-20T20:00:00Z", u"Charging", 0.0),
        charging("2026-10-20T22:00:00Z", u"Complete", 14.0),
        charging("2026-10-20T22:30:00Z", u"Disconnected", std::nullopt),
        odometer("2026-10-28T08:00:00Z", 12612.5),
    };
}

constexpr double homeRate = 0.31;
constexpr double gasPrice = 4.59;
constexpr double mpg = 28;

} // namespace

class TestHistoryPlace : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<NimboServer> m_server;
    QNetworkAccessManager m_network;
    std::shared_ptr<LiveService> m_service;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<HistoryPlace> m_place;
    QList<QUrl> m_opened;

    QString readingsPath() const { return m_dir.filePath(QStringLiteral("readings.jsonl")); }

    void makePlace(const QTimeZone& zone, const QString& locale)
    {
        NimboServer* server = m_server.get();
        Host::Options options;
        options.link = m_service;
        options.service = m_service;
        options.defaults = std::make_shared<MemorySettingsStore>();
        options.shared = std::make_shared<MemorySettingsStore>();
        options.readingsPath = readingsPath();
        options.now = [server] { return server->now(); };
        m_host = std::make_unique<Host>(std::move(options));
        m_place = std::make_unique<HistoryPlace>();
        m_place->setClock([server] { return server->now(); }, zone, locale);
        m_place->setOpenURL([this](const QUrl& url) { m_opened << url; });
        m_place->setRates({ QStringLiteral("USD"), homeRate, Fuel::Price { gasPrice }, Fuel::Consumption { mpg } });
        m_place->resize(760, 900);
        m_place->show();
        m_place->setHost(m_host.get(), { m_server->baseUrl(), m_service, m_service });
    }

    // Waits until the statement of the month is on screen.
    bool statementOf(const QString& month)
    {
        return spinUntil(
            [&] {
                const auto& s = m_place->statement()->statement();
                return s && s->month == month;
            },
            30s);
    }

    bool savingsSettled()
    {
        return spinUntil(
            [&] {
                const auto& shown = m_place->charging()->shown();
                const auto* waiting = shown ? std::get_if<SavingsMonth::Unavailable>(&shown->savings) : nullptr;
                return shown
                    && shown->monthStart
                    == localMidnight(m_place->month().year, m_place->month().month, m_place->zone())
                    && !(waiting && waiting->text == u"Waiting on Supercharger receipts");
            },
            30s);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        ServerOptions options;
        options.seed = 5;
        // The simulated time stands still in the middle of December.
        const Date real = systemNow();
        options.clock = [real] { return real; };
        options.start = at("2026-12-16T12:00:00Z");
        m_server = std::make_unique<NimboServer>(options);
        QVERIFY(m_server->start());
        qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
        m_service = std::make_shared<LiveService>(m_server->baseUrl(), &m_network);
        QFile::remove(readingsPath());
        m_opened.clear();
    }

    void cleanup()
    {
        m_place.reset();
        m_host.reset();
        m_service.reset();
        m_server.reset();
        qunsetenv("NIMBO_DEVICE_TOKEN");
    }

    void cardsHoldWhatTheCommandLineComputes_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("locale");
        QTest::newRow("UTC, en_US") << QStringLiteral("UTC") << QStringLiteral("en_US");
        QTest::newRow("Tokyo, de_DE") << QStringLiteral("Asia/Tokyo") << QStringLiteral("de_DE");
        QTest::newRow("Los Angeles, fr_FR") << QStringLiteral("America/Los_Angeles") << QStringLiteral("fr_FR");
    }

    void cardsHoldWhatTheCommandLineComputes()
    {
        QFETCH(QString, zone);
        QFETCH(QString, locale);
        const QTimeZone tz(zone.toUtf8());
        QVERIFY(tz.isValid());
        const QStringList env { QStringLiteral("TZ=") + zone, QStringLiteral("LANG=") + locale + u".UTF-8" };
        {
            ReadingsLog log(readingsPath(), [] { return at("2026-12-16T12:00:00Z"); });
            const std::vector<LogRow> rows = octoberRows();
            log.append(rows);
            QCOMPARE(log.unwrittenRows(), 0);
        }
        makePlace(tz, locale);

        // October's savings: the 30 days up to the month's end in the owner's zone.
        m_place->setMonth(2026, 10);
        QVERIFY(savingsSettled());
        const Date since = localMidnight(2026, 11, tz) - 30 * 86400.0;
        QFile receipts(m_dir.filePath(QStringLiteral("receipts.json")));
        // The server's receipts all lie after October's window.
        QVERIFY(receipts.open(QIODevice::WriteOnly) && receipts.write("[]") == 2);
        receipts.close();
        const TestSupport::Run savings = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("savings"), QStringLiteral("--json"), QStringLiteral("--log"), readingsPath(),
                QStringLiteral("--since"), QString::number(since.unixSeconds(), 'f', 3), QStringLiteral("--home-rate"),
                QString::number(homeRate), QStringLiteral("--mpg"), QString::number(mpg), QStringLiteral("--gas-price"),
                QString::number(gasPrice), QStringLiteral("--receipts"), receipts.fileName() },
            {}, 30s, env);
        QVERIFY2(savings.exitCode == 0, savings.err.constData());
        const auto cli = JSONTree::decode(savings.out);
        QVERIFY(cli && cli->find("usd"));
        const auto* saved = std::get_if<SavingsMonth::Saved>(&m_place->charging()->shown()->savings);
        QVERIFY2(saved, qPrintable(m_place->charging()->savingsText()));
        QCOMPARE(saved->usd, *cli->find("usd")->number());
        QVERIFY2(m_place->charging()->savingsText().startsWith(
                     Money::format(std::fabs(saved->usd), QStringLiteral("USD"), locale)),
            qPrintable(m_place->charging()->savingsText()));

        // November's statement: the server's drives and charges of the month in the owner's zone.
        m_place->setMonth(2026, 11);
        QVERIFY(statementOf(QStringLiteral("2026-11")));
        const Date from = localMidnight(2026, 11, tz), to = localMidnight(2026, 12, tz);
        const auto drives = finish(m_service->drives(from, to), 10s);
        const auto charges = finish(m_service->charges(from, to), 10s);
        QVERIFY(drives && *drives && charges && *charges);
        QVERIFY(!(*drives)->empty());
        const QString drivesFile = m_dir.filePath(QStringLiteral("drives.json"));
        const QString chargesFile = m_dir.filePath(QStringLiteral("charges.json"));
        const auto write = [](const QString& path, const Result<QByteArray>& bytes) {
            QFile f(path);
            return bytes && f.open(QIODevice::WriteOnly) && f.write(*bytes) == bytes->size();
        };
        QVERIFY(write(drivesFile, Json::encode(**drives)));
        QVERIFY(write(chargesFile, Json::encode(**charges)));
        const TestSupport::Run statement = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("statement"), QStringLiteral("--json"), QStringLiteral("--month"),
                QStringLiteral("2026-11"), QStringLiteral("--drives"), drivesFile, QStringLiteral("--charges"),
                chargesFile, QStringLiteral("--gas-price"), QString::number(gasPrice), QStringLiteral("--mpg"),
                QString::number(mpg) },
            {}, 30s, env);
        QVERIFY2(statement.exitCode == 0, statement.err.constData());
        QCOMPARE(Json::encode(*m_place->statement()->statement()).value(), statement.out.trimmed());
        const QStringList lines = m_place->statement()->lines();
        QVERIFY2(lines.join(u'\n').contains(
                     Money::format(m_place->statement()->statement()->gasUsd, QStringLiteral("USD"), locale)),
            qPrintable(lines.join(u'\n')));

        // What happened in November: every event and every unobserved stretch, in time order.
        const auto events = finish(m_service->events(from, to), 10s);
        const auto unobserved = finish(m_service->unobserved(from, to), 10s);
        QVERIFY(events && *events && unobserved && *unobserved);
        QVERIFY(spinUntil(
            [&] {
                return m_place->timeline()->entries().size() == (*events)->size() + (*unobserved)->size()
                    && m_place->timeline()->list()->count() == int(m_place->timeline()->entries().size());
            },
            30s));
        QVERIFY(!(*unobserved)->empty());
        const auto& entries = m_place->timeline()->entries();
        QVERIFY(
            std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.at < b.at; }));
        QCOMPARE(int(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.unobserved; })),
            int((*unobserved)->size()));
    }

    // The host reads its log on a thread of its own. Until the rows are in and the month is
    // worked out, the place says it is reading the log, with no table and no receipt count;
    // shown again, it keeps the month on screen while it works it out again.
    void saysItIsReadingTheLogUntilTheMonthIsIn()
    {
        {
            QFile file(readingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray lines;
            // August and September, driven, before October's charging: enough rows that
            // reading them takes a while.
            const Date august = at("2026-08-01T00:00:00Z");
            for (int i = 0; i < 200'000; ++i) {
                LogRow r(august + i * 20.0);
                r.odometerMi = 11000 + i * 0.001;
                lines += Json::encode(r).value() + '\n';
            }
            for (const LogRow& r : octoberRows())
                lines += Json::encode(r).value() + '\n';
            QVERIFY(file.write(lines) == lines.size());
        }
        makePlace(QTimeZone::utc(), QStringLiteral("en_US"));
        ChargingScreen* charging = m_place->charging();
        QVERIFY(m_host->log().isLoading());
        QCOMPARE(charging->statusText(), QStringLiteral("Reading the log…"));
        m_place->setMonth(2026, 10);

        QStringList wrong;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool monthIn = !m_host->log().isLoading() && charging->statusText().isEmpty();
            if (!monthIn && charging->table()->isVisible())
                wrong << QStringLiteral("a table");
            if (!monthIn && !charging->receiptsText().isEmpty())
                wrong << charging->receiptsText();
            if (!monthIn && charging->statusText() != u"Reading the log…")
                wrong << QStringLiteral("status: ") + charging->statusText();
        });
        watch.start(1);
        QVERIFY(spinUntil([&] { return charging->shown() && charging->statusText().isEmpty(); }, 30s));
        watch.stop();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'|')));
        QCOMPARE(m_place->rows().size(), std::size_t(200'000 + octoberRows().size()));
        QCOMPARE(charging->shown()->monthStart, localMidnight(2026, 10, QTimeZone::utc()));
        QVERIFY(charging->table()->isVisible());
        QCOMPARE(charging->model()->rowCount(), 2);

        m_place->hide();
        m_place->show();
        QVERIFY(charging->table()->isVisible());
        QCOMPARE(charging->model()->rowCount(), 2);
        QCOMPARE(charging->statusText(), QStringLiteral("Reading the log…"));
        QVERIFY(spinUntil([&] { return charging->statusText().isEmpty(); }, 30s));
        QCOMPARE(charging->model()->rowCount(), 2);
    }

    // Rows that say nothing of home are what a log holds before Home is set: the card says
    // so once, offers the fix, and works the month out again when Home changes.
    void homeNoteSaysWhatIsMissingAndFollowsHome()
    {
        {
            QFile file(readingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray lines;
            for (LogRow r : octoberRows()) {
                r.atHome = std::nullopt;
                lines += Json::encode(r).value() + '\n';
            }
            // A session logged with Home set is priced whatever happens to the others.
            for (const LogRow& r : { charging("2026-10-25T20:00:00Z", u"Charging", 0.0),
                     charging("2026-10-25T22:00:00Z", u"Complete", 10.0) })
                lines += Json::encode(r).value() + '\n';
            QVERIFY(file.write(lines) == lines.size());
        }
        makePlace(QTimeZone::utc(), QStringLiteral("en_US"));
        ChargingScreen* charging = m_place->charging();
        QSignalSpy asked(m_place.get(), &HistoryPlace::homeSettingsRequested);
        m_place->setMonth(2026, 10);
        QVERIFY(savingsSettled());
        QCOMPARE(charging->shown()->sessions.size(), std::size_t(3));
        const auto prices = [&] {
            QStringList out;
            for (int row = 0; row < charging->model()->rowCount(); ++row)
                out << charging->model()
                           ->index(row, ChargingSessionsModel::priceColumn)
                           .data(Qt::AccessibleTextRole)
                           .toString();
            return out;
        };
        QCOMPARE(charging->homeText(),
            QStringLiteral("Home is not set, so 2 sessions this month have no price and the savings are missing. Set "
                           "Home where the car charges: sessions charged there from then on get their price."));
        QVERIFY(charging->homeSettingsButton()->isVisible());
        // Nothing tells where the car charges: no place to offer.
        QVERIFY(!charging->useChargingPlaceButton()->isVisible());
        QCOMPARE(charging->savingsText(),
            QStringLiteral("Missing while the last 30 days hold sessions whose place is unknown."));
        QVERIFY2(prices().filter(QStringLiteral("Set home in Settings to price this")).size() == 2,
            qPrintable(prices().join(u'|')));
        QTest::mouseClick(charging->homeSettingsButton(), Qt::LeftButton);
        QCOMPARE(asked.size(), 1);

        m_host->setHome(Coord { 37.4, -122.1 });
        QVERIFY(spinUntil([&] { return charging->homeText().startsWith(u"2 sessions"); }, 30s));
        QCOMPARE(charging->homeText(),
            QStringLiteral("2 sessions this month were logged before Home was set and stay unpriced: the log kept "
                           "whether the car was at home, not where it was."));
        QVERIFY(!charging->homeSettingsButton()->isVisible());
        const QStringList after = prices();
        QVERIFY2(after.filter(QStringLiteral("Logged before Home was set, so its place is unknown")).size() == 2,
            qPrintable(after.join(u'|')));
        QVERIFY2(after.filter(QStringLiteral("$3.10")).size() == 1, qPrintable(after.join(u'|')));

        m_host->setHome(std::nullopt);
        QVERIFY(spinUntil([&] { return charging->homeText().startsWith(u"Home is not set"); }, 30s));
    }

    void timelineMergesStretchesBeforeEventsAtTheSameInstant()
    {
        const std::vector<NimboEvent> events { { QStringLiteral("e2"), 3000, QStringLiteral("drive"),
                                                   QStringLiteral("Drove 4.0 mi"), QString() },
            { QStringLiteral("e1"), 1000, QStringLiteral("charge"), QStringLiteral("Charged"), QString() } };
        const std::vector<Unobserved> stretches { { QStringLiteral("u1"), 3000, 9000, 12.5 } };
        const auto merged = TimelineCard::merge(events, stretches);
        QCOMPARE(merged.size(), std::size_t(3));
        QCOMPARE(merged[0].title, QStringLiteral("Charged"));
        QVERIFY(merged[1].unobserved);
        QCOMPARE(*merged[1].until, Date::fromUnixMillis(9000));
        QVERIFY(merged[1].detail.contains(QStringLiteral("12.5 mi")));
        QCOMPARE(merged[2].title, QStringLiteral("Drove 4.0 mi"));
    }

    void monthChangeAsksAgainAndDropsTheOldMonthsAnswer()
    {
        makePlace(QTimeZone::utc(), QStringLiteral("en_US"));
        QVERIFY(statementOf(QStringLiteral("2026-12")));

        // November's drives answer late; December is chosen again before they arrive.
        Fault slow;
        slow.kind = FaultKind::slow;
        slow.remaining = 1;
        slow.pathPrefix = QStringLiteral("/drives");
        slow.delayMs = 1500;
        m_server->addFault(slow);
        m_server->clearSeenRequests();
        m_place->setMonth(2026, 11);
        QVERIFY(spinUntil(
            [&] {
                for (const SeenRequest& r : m_server->seenRequests())
                    if (r.path.endsWith(u"/drives"))
                        return true;
                return false;
            },
            10s));
        m_place->setMonth(2026, 12);
        QVERIFY(statementOf(QStringLiteral("2026-12")));
        // Long enough for the late answer to have come back.
        QTest::qWait(3000);
        QCOMPARE(m_place->statement()->statement()->month, QStringLiteral("2026-12"));
        QCOMPARE(m_place->statement()->lines().first(), QStringLiteral("Statement for December 2026"));
        QCOMPARE(m_place->drives()->month(), 12);
        QVERIFY(spinUntil([&] { return m_place->drives()->isReady(); }, 10s));
        // The statement and the drives card each ask once per month.
        int drivesAsked = 0;
        for (const SeenRequest& r : m_server->seenRequests())
            drivesAsked += r.path.endsWith(u"/drives");
        QCOMPARE(drivesAsked, 4);
    }

    // An owner in euros who buys fuel by the litre: the statement speaks their money and
    // measures, prices home charging at their rate and keeps the server's USD apart.
    void statementInTheOwnersMoneyAndMeasures()
    {
        makePlace(QTimeZone::utc(), QStringLiteral("de_DE"));
        m_place->setRates({ QStringLiteral("EUR"), std::nullopt, Fuel::Price { 1.85, Fuel::Volume::litre },
            Fuel::Consumption { 6.5, Fuel::Economy::litresPer100km } });
        m_place->setMonth(2026, 11);
        QVERIFY(spinUntil([&] { return !m_place->statement()->problem().isEmpty(); }, 30s));
        QCOMPARE(m_place->statement()->problem(),
            QStringLiteral("Set your home electricity rate in Settings to see the statement in EUR."));

        m_place->setRates({ QStringLiteral("EUR"), 0.3, Fuel::Price { 1.85, Fuel::Volume::litre },
            Fuel::Consumption { 6.5, Fuel::Economy::litresPer100km } });
        QVERIFY(statementOf(QStringLiteral("2026-11")));
        const MonthStatement& s = *m_place->statement()->statement();
        QCOMPARE(s.currency, std::optional(QStringLiteral("EUR")));
        QCOMPARE(s.gasUsd,
            1.85 * Fuel::litresPerGallon * (s.miles / Fuel::Consumption { 6.5, Fuel::Economy::litresPer100km }.mpg()));
        const QString shown = m_place->statement()->lines().join(u'\n');
        QVERIFY2(shown.contains(QStringLiteral("%1 at %2/L and 6,5 L/100 km")
                                    .arg(Money::format(s.gasUsd, QStringLiteral("EUR"), QStringLiteral("de_DE")),
                                        Money::format(1.85, QStringLiteral("EUR"), QStringLiteral("de_DE")))),
            qPrintable(shown));
        QVERIFY2(!shown.contains(u'$') || s.awayUsd, qPrintable(shown));
        if (s.awayUsd)
            QVERIFY2(shown.contains(QStringLiteral("billed in USD, so not in the comparison")), qPrintable(shown));
        if (qEnvironmentVariableIsSet("NIMBO_SHOT_DIR"))
            m_place->statement()->grab().save(
                qEnvironmentVariable("NIMBO_SHOT_DIR") + QStringLiteral("/statement-eur.png"));
    }

    void exportsWriteCsvAndSayWhyAWriteFailed()
    {
        makePlace(QTimeZone::utc(), QStringLiteral("en_US"));
        m_place->setMonth(2026, 11);
        QVERIFY(statementOf(QStringLiteral("2026-11")));
        QString path = m_dir.filePath(QStringLiteral("statement.csv"));
        m_place->setAskSavePath([&path](const QString& suggested) {
            Q_UNUSED(suggested);
            return path;
        });
        const auto exportButton = [this] {
            for (NimboButton* b : m_place->statement()->findChildren<NimboButton*>())
                if (b->accessibleName() == u"Export the statement as CSV")
                    return b;
            return static_cast<NimboButton*>(nullptr);
        };
        QVERIFY(exportButton() && exportButton()->isEnabled());
        exportButton()->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        const MonthStatement& s = *m_place->statement()->statement();
        QCOMPARE(csv, StatementCard::csv(s, gasPrice, mpg));
        const QList<QByteArray> lines = csv.split('\n');
        QCOMPARE(lines.size(), 3); // two lines, each ended by CRLF
        QVERIFY(lines[0].startsWith("month,drives,miles,"));
        const QByteArray drivesField = QByteArray::number(qint64(s.drives->value));
        QVERIFY(lines[1].startsWith(QByteArray("2026-11,").append(drivesField).append(',')));
        QVERIFY(lines[1].endsWith('\r'));
        QCOMPARE(m_place->exportText(), QStringLiteral("Saved the statement to %1.").arg(path));

        path = m_dir.filePath(QStringLiteral("no-such-folder/statement.csv"));
        exportButton()->click();
        QVERIFY2(m_place->exportText().startsWith(QStringLiteral("Could not write the statement to %1: ").arg(path)),
            qPrintable(m_place->exportText()));
        QVERIFY(!QFile::exists(path));
    }

    void spendCardShowsTheServersNumbers()
    {
        makePlace(QTimeZone::utc(), QStringLiteral("en_US"));
        QVERIFY(finish(m_host->store()->refresh(), 10s));
        const std::optional<Snapshot>& snapshot = m_host->store()->snapshot();
        QVERIFY(snapshot);
        const SpendView& spend = snapshot->spend;
        SpendCard* card = m_place->spend();
        QVERIFY(card->spendText().startsWith(Money::format(spend.usd, QStringLiteral("USD"), QStringLiteral("en_US"))));
        QVERIFY(card->spendText().contains(
            Money::format(spend.projectedUsd, QStringLiteral("USD"), QStringLiteral("en_US"))));
        QCOMPARE(card->kindLines().size(), int(spend.byKind.size()));
        // The owner reads what is billed in their words, not the car maker's endpoint names.
        for (const QString& line : card->kindLines())
            QVERIFY2(!line.contains(u'_'), qPrintable(line));
        QVERIFY(card->kindLines().join(u'\n').contains(QStringLiteral("Reads of the car")));
        QCOMPARE(card->wakesText(),
            QStringLiteral("Wakes counted by the server: %1 of %2 today, %3 of %4 this month.")
                .arg(spend.wakesToday.value)
                .arg(spend.wakeCaps.daily.value)
                .arg(spend.wakesThisMonth.value)
                .arg(spend.wakeCaps.monthly.value));
        QCOMPARE(card->localWakesText(), QStringLiteral("This computer: 0 of 2 wakes in the last hour."));

        // The telemetry check says what the server said; a blocker offers the dashboard.
        QVERIFY(spinUntil([&] { return !card->telemetryText().startsWith(u"Checking"); }, 10s));
        const auto preflight = finish(m_service->preflight(), 10s);
        QVERIFY(preflight && *preflight);
        if ((*preflight)->ok) {
            QVERIFY(card->telemetryText().startsWith(QStringLiteral("Telemetry fits the budget")));
            QVERIFY(!card->dashboardLink());
        } else {
            for (const Blocker& b : (*preflight)->blockers)
                QVERIFY2(card->telemetryText().contains(b.detail), qPrintable(card->telemetryText()));
            QVERIFY2(!card->telemetryText().contains(u"developer"), qPrintable(card->telemetryText()));
            QVERIFY(card->dashboardLink());
            QCOMPARE(card->dashboardLink()->scheme(), QStringLiteral("https"));
            card->dashboardButton()->click();
            QCOMPARE(m_opened, QList<QUrl> { *card->dashboardLink() });
        }
    }
};

QTEST_MAIN(TestHistoryPlace)
#include "tst_historyplace.moc"
