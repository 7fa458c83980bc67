// nimbo history: the month's charging sessions with prices, the last 30 days' savings,
// tyre and range trends, software versions and the monthly statement.
#include "HistoryReport.h"
#include "ServerChoice.h"
#include "Verbs.h"

#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "History/Money.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Client/LiveService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>
#include <QTimer>

namespace {

const char* const description
    = "Shows this month's charging sessions with their prices, the savings against a gas car\n"
      "over the last 30 days, tyre and range trends with the tyre alert, the software versions\n"
      "and this month's statement, from the readings log and Nimbo's server.\n"
      "\n"
      "Prices and savings use the homeRate, gasPrice and mpg settings (`nimbo settings`).\n"
      "The server is --server, else $NIMBO_SERVER, else the `server` setting; without one the\n"
      "receipts and the statement are left out.";

QCoro::Task<void> gatherInto(std::optional<HistoryReport>* report, std::vector<LogRow> rows, HistoryReport::Rates rates,
    std::shared_ptr<LiveService> service)
{
    *report = co_await HistoryReport::gather(std::move(rows), rates, service.get(), service.get(), systemNow(),
        QTimeZone::systemTimeZone(), Money::userLocale());
    QCoreApplication::quit();
}

} // namespace

int runHistory(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addOption(helpOption());
    parser.addOption({ QStringLiteral("json"), QStringLiteral("Print the report as JSON.") });
    parser.addOption({ QStringLiteral("server"),
        QStringLiteral("Nimbo's server (https; plain http only to this machine)."), QStringLiteral("URL") });
    if (!parser.parse(QStringList { QStringLiteral("nimbo history") } + args))
        return usageError(u"history", parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << verbHelp(u"history", QStringLiteral("[--json] [--server URL]"), parser);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            u"history", QStringLiteral("unexpected argument \"%1\".").arg(parser.positionalArguments().first()));

    auto store = FileSettingsStore::app();
    const HostSettings settings(*store);
    auto server = chooseServer(parser.isSet(QStringLiteral("server"))
            ? std::optional<QString>(parser.value(QStringLiteral("server")))
            : std::nullopt,
        settings);
    if (!server)
        return usageError(u"history", server.error().message);

    ReadingsLog log(ReadingsLog::defaultURL());
    const HistoryReport::Rates rates { settings.homeRatePerKwh(), settings.gasPricePerGallon(), settings.mpg() };
    QNetworkAccessManager network;
    std::shared_ptr<LiveService> service;
    if (*server)
        service = std::make_shared<LiveService>(**server, &network);

    std::optional<HistoryReport> report;
    const std::span<const LogRow> held = log.rows();
    QTimer::singleShot(0, [&] { gatherInto(&report, { held.begin(), held.end() }, rates, service); });
    QCoreApplication::exec();
    if (!report)
        return 1;
    QTextStream out(stdout);
    if (parser.isSet(QStringLiteral("json"))) {
        auto bytes = report->json().encode();
        if (!bytes) {
            QTextStream(stderr) << "nimbo history: " << bytes.error().message << '\n';
            return 1;
        }
        out << *bytes << '\n';
    } else {
        report->printText(out);
    }
    // What the server could not give is said in the report; the status tells scripts.
    return report->serverFailed ? 1 : 0;
}
