// moc trips over <compare> when a header pulling it in comes before any Qt header.
#include <QTest>

#include "History/Statement.h"
#include "TestSupport.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {
Drive drive(double miles, double topSpeed)
{
    Drive d;
    d.id = u"d"_s;
    d.miles = miles;
    d.max_speed_mph = topSpeed;
    return d;
}

Charge charge(double batteryKwh, std::optional<double> gridKwh, std::optional<double> usd,
    std::optional<bool> atHome = std::nullopt)
{
    Charge c;
    c.id = u"c"_s;
    c.battery_kwh = batteryKwh;
    c.grid_kwh = gridKwh;
    c.usd = usd;
    if (atHome)
        c.at_home = Json::Integer { *atHome ? 1 : 0 };
    return c;
}

QString fixture(const char* name)
{
    return QStringLiteral(NIMBO_FIXTURES "/statement/") + QLatin1String(name);
}

TestSupport::Run nimbo(const QStringList& args, const QByteArray& input = {})
{
    return TestSupport::run(TestSupport::binary(u"nimbo"_s), QStringList { u"statement"_s } + args, input);
}
} // namespace

class TestStatement : public QObject {
    Q_OBJECT

private slots:
    void nothingToCount()
    {
        const MonthStatement s = Statement::compute(u"2026-11"_s, {}, {}, { 4, 30 });
        QCOMPARE(s.month, u"2026-11"_s);
        for (double v : { s.miles, s.kwh, s.usd, s.usdPerMile, s.gasUsd, s.savedUsd, s.offPeakShare })
            QCOMPARE(v, 0.0);
        QCOMPARE(s.drives, std::optional(Json::Integer { 0 }));
        QCOMPARE(s.charges, std::optional(Json::Integer { 0 }));
        QVERIFY(!s.longestDriveMi && !s.topSpeedMph);
    }

    void totalsAndComparison()
    {
        const MonthStatement s
            = Statement::compute(u"m"_s, { drive(10, 55), drive(30, 71) }, { charge(11, 12, 3.6) }, { 4, 30 });
        QCOMPARE(s.miles, 40.0);
        QCOMPARE(s.kwh, 12.0);
        QCOMPARE(s.usd, 3.6);
        QCOMPARE(s.usdPerMile, 3.6 / 40);
        QCOMPARE(s.gasUsd, 4 * (40.0 / 30));
        QCOMPARE(s.savedUsd, 4 * (40.0 / 30) - 3.6);
        QCOMPARE(s.longestDriveMi, std::optional<double>(30));
        QCOMPARE(s.topSpeedMph, std::optional<double>(71));
        QCOMPARE(s.drives->value, 2);
        QCOMPARE(s.charges->value, 1);
    }

    void longestAndFastestNeedNotBeTheSameDrive()
    {
        const MonthStatement s
            = Statement::compute(u"m"_s, { drive(50, 40), drive(5, 80), drive(20, 60) }, {}, { 4, 30 });
        QCOMPARE(s.longestDriveMi, std::optional<double>(50));
        QCOMPARE(s.topSpeedMph, std::optional<double>(80));
        QCOMPARE(s.usdPerMile, 0.0);
    }

    void chargesWithoutGridEnergyOrPrice()
    {
        // Battery energy stands in for missing grid energy; an unpriced charge still counts.
        const MonthStatement s
            = Statement::compute(u"m"_s, {}, { charge(10, std::nullopt, std::nullopt), charge(5, 6, 2) }, { 4, 30 });
        QCOMPARE(s.kwh, 16.0);
        QCOMPARE(s.usd, 2.0);
        QCOMPARE(s.charges->value, 2);
        QCOMPARE(s.savedUsd, -2.0); // no miles: the gas car would have cost nothing
    }

    // The server prices every charge in USD. An owner who pays in another money has the
    // charges at home priced at their own rate; the server's prices elsewhere exist in USD
    // alone and stay apart rather than being added to euros.
    void anotherCurrency_data()
    {
        QTest::addColumn<QString>("currency");
        QTest::addColumn<std::vector<Charge>>("charges");
        QTest::addColumn<double>("money");
        QTest::addColumn<std::optional<double>>("awayUsd");
        const std::vector<Charge> homeAndAway { charge(11, 12, 3.6, true), charge(30, 32, 14, false) };
        QTest::newRow("USD: the server's prices") << u"USD"_s << homeAndAway << 17.6 << std::optional<double>();
        QTest::newRow("EUR: home at the owner's rate, away in USD")
            << u"EUR"_s << homeAndAway << 12 * 0.25 << std::optional<double>(14);
        QTest::newRow("EUR: where unknown, the server's USD stays apart")
            << u"EUR"_s << std::vector<Charge> { charge(10, std::nullopt, 3) } << 0.0 << std::optional<double>(3);
        QTest::newRow("EUR: home without the server's price")
            << u"EUR"_s << std::vector<Charge> { charge(10, std::nullopt, std::nullopt, true) } << 2.5
            << std::optional<double>();
    }
    void anotherCurrency()
    {
        QFETCH(QString, currency);
        QFETCH(std::vector<Charge>, charges);
        QFETCH(double, money);
        QFETCH(std::optional<double>, awayUsd);
        const MonthStatement s = Statement::compute(u"m"_s, { drive(40, 71) }, charges, { 2, 30, currency, 0.25 });
        QCOMPARE(s.usd, money);
        QCOMPARE(s.awayUsd, awayUsd);
        QCOMPARE(s.gasUsd, 2 * (40.0 / 30));
        QCOMPARE(s.savedUsd, 2 * (40.0 / 30) - money);
        // A statement in USD reads as every statement before currencies: no currency named.
        QCOMPARE(s.currency, currency == u"USD" ? std::optional<QString>() : std::optional(currency));
        auto back = Json::decode<MonthStatement>(*Json::encode(s));
        QVERIFY(back.ok());
        QCOMPARE(*back, s);
    }

    void verbPrintsTheWireForm()
    {
        const auto r = nimbo({ u"--month"_s, u"2026-11"_s, u"--drives"_s, fixture("drives.json"), u"--charges"_s,
            fixture("charges.json"), u"--gas-price"_s, u"4"_s, u"--mpg"_s, u"30"_s, u"--json"_s });
        QVERIFY2(r.exitCode == 0, r.err.constData());
        auto s = Json::decode<MonthStatement>(r.out);
        QVERIFY2(s.ok(), qPrintable(s.error().message));
        QCOMPARE(
            *s, Statement::compute(u"2026-11"_s, { drive(10, 55), drive(30, 71) }, { charge(11, 12, 3.6) }, { 4, 30 }));
    }

    void verbPrintsText()
    {
        const auto r = nimbo({ u"--month"_s, u"November"_s, u"--drives"_s, fixture("drives.json"), u"--charges=-"_s,
                                 u"--gas-price"_s, u"4"_s, u"--mpg"_s, u"30"_s },
            "[]");
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QString out = QString::fromUtf8(r.out);
        QVERIFY2(out.contains(u"Statement for November"), qPrintable(out));
        QVERIFY2(out.contains(u"40.0 mi"), qPrintable(out));
        QVERIFY2(out.contains(u"Saved         $5.33"), qPrintable(out));
    }

    void verbNamesFileIndexAndKey_data()
    {
        QTest::addColumn<QString>("drives");
        QTest::addColumn<QString>("charges");
        QTest::addColumn<QString>("expected");
        QTest::newRow("drive") << fixture("bad-drives.json") << fixture("charges.json")
                               << QString(
                                      fixture("bad-drives.json") + u": record [1]: key \"max_speed_mph\": missing"_s);
        QTest::newRow("charge") << fixture("drives.json") << fixture("bad-charges.json")
                                << QString(fixture("bad-charges.json")
                                       + u": record [0]: key \"fast\": expected a whole number"_s);
        QTest::newRow("not an array")
            << fixture("charges.json").replace(u"charges.json"_s, u"../server/connection.json"_s)
            << fixture("charges.json") << u"expected a JSON array"_s;
        QTest::newRow("missing file") << u"/nonexistent/drives.json"_s << fixture("charges.json")
                                      << u"/nonexistent/drives.json: cannot read"_s;
    }
    void verbNamesFileIndexAndKey()
    {
        QFETCH(QString, drives);
        QFETCH(QString, charges);
        QFETCH(QString, expected);
        const auto r = nimbo({ u"--month"_s, u"m"_s, u"--drives"_s, drives, u"--charges"_s, charges, u"--gas-price"_s,
            u"4"_s, u"--mpg"_s, u"30"_s });
        QCOMPARE(r.exitCode, 1);
        const QString err = QString::fromUtf8(r.err);
        QCOMPARE(err.count(u'\n'), 1);
        QVERIFY2(err.contains(expected), qPrintable(err));
        QVERIFY(r.out.isEmpty());
    }

    void verbRejectsBadJson()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"drives.json"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[{\"id\":");
        f.close();
        const auto r = nimbo({ u"--month"_s, u"m"_s, u"--drives"_s, path, u"--charges"_s, fixture("charges.json"),
            u"--gas-price"_s, u"4"_s, u"--mpg"_s, u"30"_s });
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QByteArray(path.toUtf8() + ": Not valid JSON")), r.err.constData());
    }

    void verbUsageErrors_data()
    {
        QTest::addColumn<QStringList>("replace"); // option, value; empty value drops the option
        QTest::addColumn<QString>("expected");
        QTest::newRow("mpg zero") << QStringList { u"--mpg"_s, u"0"_s } << u"--mpg must be a positive number"_s;
        QTest::newRow("mpg negative") << QStringList { u"--mpg"_s, u"-30"_s } << u"--mpg must be a positive number"_s;
        QTest::newRow("mpg infinite") << QStringList { u"--mpg"_s, u"inf"_s } << u"--mpg must be a positive number"_s;
        QTest::newRow("mpg nan") << QStringList { u"--mpg"_s, u"nan"_s } << u"--mpg must be a positive number"_s;
        QTest::newRow("mpg text") << QStringList { u"--mpg"_s, u"thirty"_s } << u"--mpg must be a positive number"_s;
        QTest::newRow("price huge") << QStringList { u"--gas-price"_s, u"1e999"_s }
                                    << u"--gas-price must be a positive number"_s;
        QTest::newRow("price zero") << QStringList { u"--gas-price"_s, u"0"_s }
                                    << u"--gas-price must be a positive number"_s;
        QTest::newRow("no month") << QStringList { u"--month"_s, QString() } << u"--month is required"_s;
        QTest::newRow("no drives") << QStringList { u"--drives"_s, QString() } << u"--drives is required"_s;
        QTest::newRow("unknown option") << QStringList { u"--colour"_s, u"red"_s }
                                        << u"unknown argument \"--colour\""_s;
    }
    void verbUsageErrors()
    {
        QFETCH(QStringList, replace);
        QFETCH(QString, expected);
        QStringList args { u"--month"_s, u"m"_s, u"--drives"_s, fixture("drives.json"), u"--charges"_s,
            fixture("charges.json"), u"--gas-price"_s, u"4"_s, u"--mpg"_s, u"30"_s };
        const qsizetype at = args.indexOf(replace[0]);
        if (at < 0)
            args << replace;
        else if (replace[1].isEmpty())
            args.remove(at, 2);
        else
            args[at + 1] = replace[1];
        const auto r = nimbo(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(expected.toUtf8()), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    void verbHelpAndMissingValue()
    {
        const auto help = nimbo({ u"--help"_s });
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("--gas-price"));
        const auto dangling = nimbo({ u"--month"_s });
        QCOMPARE(dangling.exitCode, 2);
        QVERIFY(dangling.err.contains("--month needs a value"));
        const auto listed = TestSupport::run(TestSupport::binary(u"nimbo"_s), { u"--help"_s });
        QVERIFY(listed.out.contains("statement"));
    }
};

QTEST_GUILESS_MAIN(TestStatement)
#include "tst_statement.moc"
