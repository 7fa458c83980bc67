// One command line for every nimbo verb: the same option forms, the same usage errors,
// the same exit statuses.
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using TestSupport::Run;

class TestVerbLine : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    Run nimbo(const QStringList& args, const QByteArray& input = {})
    {
        return TestSupport::run(TestSupport::binary(u"nimbo"_s), args, input, std::chrono::seconds(30),
            { u"NIMBO_CONFIG_DIR="_s + m_dir.path(), u"NIMBO_DATA_DIR="_s + m_dir.path(), u"NIMBO_SERVER="_s });
    }

    QStringList verbs()
    {
        QStringList names;
        const Run listed = nimbo({ u"--help"_s });
        for (const auto& m : QRegularExpression(u"^  ([a-z]+) "_s, QRegularExpression::MultilineOption)
                                 .globalMatch(QString::fromUtf8(listed.out)))
            names << m.captured(1);
        return names;
    }

private slots:
    void everyVerbRefusesAnUnknownOptionAlike()
    {
        const QStringList all = verbs();
        QVERIFY2(all.size() >= 20, qPrintable(all.join(u' ')));
        for (const QString& verb : all) {
            const Run r = nimbo({ verb, u"--bogus"_s, u"x"_s });
            QCOMPARE(r.exitCode, 2);
            QVERIFY(r.out.isEmpty());
            QCOMPARE(QString::fromUtf8(r.err),
                u"nimbo %1: unknown argument \"--bogus\". Run `nimbo %1 --help` for the options.\n"_s.arg(verb));
        }
    }

    void everyVerbAnswersHelpFirst()
    {
        for (const QString& verb : verbs()) {
            const Run r = nimbo({ verb, u"--bogus"_s, u"-h"_s });
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(QString::fromUtf8(r.out).startsWith(u"Usage: nimbo "_s + verb), qPrintable(verb));
            QVERIFY(r.err.isEmpty());
        }
    }

    void optionForms_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("said"); // in stdout for 0, else in stderr
        const QByteArray car = "{\"charge_state\": {\"battery_level\": 80}}";
        QTest::newRow("--name value") << QStringList { u"decode"_s, u"--state"_s, u"asleep"_s, u"--json"_s } << car << 0
                                      << QByteArray("\"asleep\"");
        QTest::newRow("--name=value") << QStringList { u"decode"_s, u"--state=asleep"_s, u"--json"_s } << car << 0
                                      << QByteArray("\"asleep\"");
        QTest::newRow("-name") << QStringList { u"decode"_s, u"-json"_s } << car << 0 << QByteArray("{");
        QTest::newRow("- is an argument")
            << QStringList { u"decode"_s, u"--json"_s, u"-"_s } << car << 0 << QByteArray("{");
        QTest::newRow("-- ends the options")
            << QStringList { u"decode"_s, u"--"_s, u"--json"_s } << car << 1 << QByteArray("cannot read --json");
        QTest::newRow("a negative number is a value") << QStringList { u"settings"_s, u"set"_s, u"mpg"_s,
            u"-30"_s } << QByteArray() << 2 << QByteArray("positive number, not \"-30\"");
        QTest::newRow("a value may look like an option") << QStringList { u"decode"_s, u"--locale"_s, u"--json"_s }
                                                         << car << 2 << QByteArray("Unknown locale \"--json\"");
        QTest::newRow("a flag takes no value") << QStringList { u"decode"_s, u"--json=yes"_s } << car << 2
                                               << QByteArray("nimbo decode: --json takes no value. Run `nimbo decode");
        QTest::newRow("a missing value") << QStringList { u"trends"_s, u"--days"_s } << QByteArray() << 2
                                         << QByteArray("nimbo trends: --days needs a value. Run `nimbo trends");
        QTest::newRow("one argument too many") << QStringList { u"confirm"_s, u"a"_s, u"b"_s } << QByteArray() << 2
                                               << QByteArray("nimbo confirm: unexpected argument \"b\".");
        QTest::newRow("the first problem only")
            << QStringList { u"statement"_s, u"--drives"_s, u"d"_s } << QByteArray() << 2
            << QByteArray("nimbo statement: --month is required. Run `nimbo statement --help` for the options.\n");
    }
    void optionForms()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, said);
        const Run r = nimbo(args, input);
        QCOMPARE(r.exitCode, exitCode);
        const QByteArray& where = exitCode == 0 ? r.out : r.err;
        QVERIFY2(where.contains(said), QByteArray(r.out + r.err).constData());
        if (exitCode != 0)
            QCOMPARE(r.err.count('\n'), 1);
    }
};

QTEST_GUILESS_MAIN(TestVerbLine)
#include "tst_verbline.moc"
