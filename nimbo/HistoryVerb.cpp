// nimbo history: the month's charging sessions with prices, the last 30 days' savings,
// tyre and range trends, software versions and the monthly statement.
#include "HistoryReport.h"
#include "Verbs.h"

#include "Client/LiveService.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "History/Money.h"
#include "ReadingsLog/ReadingsLog.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>
#include <QTimer>

namespace {

const char* const historyDescription
    = "Shows this month's charging sessions with their prices, the savings against a gas car\n"
      "over the last 30 days, tyre and range trends with the tyre alert, the software versions\n"
      "and this month's statement, from the readings log and Nimbo's server.\n"
      "\n"
      "Prices and savings use the homeRate, gasPrice and mpg settings (`nimbo settings`).\n"
      "The server is --server, else $NIMBO_SERVER, else the `server` setting; without one the\n"
      "receipts and the statement are left out.";

// The shared pointer is held by value so that the service lives as long as this coroutine, since
// gather gets plain pointers. One object serves as both the link and the car service; without a
// server both are null. The report is stored before quit(), so runHistory finds it once exec()
// returns.
QCoro::Task<void> gatherInto(
    std::optional<HistoryReport>* report, LogRows rows, OwnerRates rates, std::shared_ptr<LiveService> service)
{
    *report = co_await HistoryReport::gather(std::move(rows), rates, service.get(), service.get(), systemNow(),
        QTimeZone::systemTimeZone(), Money::userLocale());
    QCoreApplication::quit();
}

} // namespace

int runHistory(const QStringList& args)
{
    VerbContext verb(
        QStringLiteral("history"), QStringLiteral("[--json] [--server URL]"), QString::fromLatin1(historyDescription));
    verb.offerJson(QStringLiteral("Print the report as JSON."));
    verb.offerServer();
    if (auto exit = verb.parse(args))
        return *exit;
    const std::optional<QUrl> server = verb.server();
    // No server is a valid answer, so an empty result alone is no error; failed() tells whether a
    // problem was reported.
    if (verb.failed())
        return verb.exitCode();

    auto store = FileSettingsStore::app();
    const HostSettings settings(*store);
    ReadingsLog log(ReadingsLog::defaultURL());
    // The rows are read further down, so loading has to be complete first.
    log.waitUntilLoaded();
    const OwnerRates rates = settings.rates();
    // Declared before the service, which is given its address.
    QNetworkAccessManager network;
    std::shared_ptr<LiveService> service;
    if (server)
        service = std::make_shared<LiveService>(*server, &network);

    std::optional<HistoryReport> report;
    // Without a server gather has nothing to wait for and may finish at once. Run from the event
    // loop, its quit() still ends exec(); called before exec() it would be lost.
    QTimer::singleShot(0, [&] { gatherInto(&report, log.rows(), rates, service); });
    QCoreApplication::exec();
    // The loop ended before the report was stored, so there is nothing to print.
    if (!report)
        return 1;
    if (verb.json()) {
        if (const int failed = verb.printJson(report->json()))
            return failed;
    } else {
        QTextStream out(stdout);
        report->printText(out);
    }
    // What the server could not give is said in the report; the status tells scripts.
    return report->serverFailed ? 1 : 0;
}
