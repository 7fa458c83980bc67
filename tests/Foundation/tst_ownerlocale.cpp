// Which locale speaks for numbers, units and money: POSIX's order, LC_ALL over the
// category's own variable over LANG.
#include "Foundation/OwnerLocale.h"

#include <QTest>

#include <map>

using Category = OwnerLocale::Category;
using Environment = std::map<QString, QString>;

// Lets a QTest column hold an Environment. The alias matters: the comma in std::map<QString,
// QString> would split the macro's argument in two.
Q_DECLARE_METATYPE(Environment)

class TestOwnerLocale : public QObject {
    Q_OBJECT

private slots:
    void categories_data()
    {
        QTest::addColumn<Environment>("env");
        QTest::addColumn<QString>("numeric");
        QTest::addColumn<QString>("measurement");
        QTest::addColumn<QString>("monetary");
        QTest::newRow("nothing set") << Environment {} << u"C"_qs << u"C"_qs << u"C"_qs;
        // The encoding suffix is dropped, so de_DE.UTF-8 gives de_DE.
        QTest::newRow("LANG alone") << Environment { { u"LANG"_qs, u"de_DE.UTF-8"_qs } } << u"de_DE"_qs << u"de_DE"_qs
                                    << u"de_DE"_qs;
        QTest::newRow("measurement over LANG")
            << Environment { { u"LANG"_qs, u"en_US.UTF-8"_qs }, { u"LC_MEASUREMENT"_qs, u"de_DE.UTF-8"_qs } }
            << u"en_US"_qs << u"de_DE"_qs << u"en_US"_qs;
        // LANG is en_US here but shows up in no result, because each category finds its own
        // variable first.
        QTest::newRow("each category its own")
            << Environment { { u"LANG"_qs, u"en_US.UTF-8"_qs }, { u"LC_NUMERIC"_qs, u"fr_FR.UTF-8"_qs },
                   { u"LC_MEASUREMENT"_qs, u"en_GB.UTF-8"_qs }, { u"LC_MONETARY"_qs, u"ja_JP.UTF-8"_qs } }
            << u"fr_FR"_qs << u"en_GB"_qs << u"ja_JP"_qs;
        QTest::newRow("LC_ALL over every category")
            << Environment { { u"LANG"_qs, u"en_US.UTF-8"_qs }, { u"LC_ALL"_qs, u"sv_SE.UTF-8"_qs },
                   { u"LC_MEASUREMENT"_qs, u"en_US.UTF-8"_qs }, { u"LC_MONETARY"_qs, u"en_US.UTF-8"_qs } }
            << u"sv_SE"_qs << u"sv_SE"_qs << u"sv_SE"_qs;
        // An empty LC_ALL must not win with an empty name; the search goes on to LANG, for
        // monetary past its own empty variable too.
        QTest::newRow("empty values are unset") << Environment { { u"LC_ALL"_qs, QString() },
            { u"LC_MONETARY"_qs, QString() }, { u"LANG"_qs, u"it_IT"_qs } }
                                                << u"it_IT"_qs << u"it_IT"_qs << u"it_IT"_qs;
        // POSIX is reported under its other name, C. Both the encoding and the @euro modifier are
        // cut from the monetary value.
        QTest::newRow("modifier and POSIX")
            << Environment { { u"LANG"_qs, u"POSIX"_qs }, { u"LC_MONETARY"_qs, u"de_DE.ISO-8859-15@euro"_qs } }
            << u"C"_qs << u"C"_qs << u"de_DE"_qs;
    }
    void categories()
    {
        QFETCH(Environment, env);
        // Stands in for an environment lookup, reading the row's map. A missing key gives a null
        // QString, which is also empty, so unset and empty variables look alike to the caller.
        const auto variable = [&](const char* key) {
            const auto it = env.find(QString::fromLatin1(key));
            return it == env.end() ? QString() : it->second;
        };
        // QTEST compares with the named column of the current row, so the names must match those
        // in categories_data.
        QTEST(OwnerLocale::name(Category::numeric, variable), "numeric");
        QTEST(OwnerLocale::name(Category::measurement, variable), "measurement");
        QTEST(OwnerLocale::name(Category::monetary, variable), "monetary");
    }

    void currencyOfTheCountry_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("currency");
        QTest::newRow("US") << u"en_US"_qs << u"USD"_qs;
        QTest::newRow("Germany") << u"de_DE"_qs << u"EUR"_qs;
        // The country decides, not the language: English with CH gives francs.
        QTest::newRow("English in Switzerland") << u"en_CH"_qs << u"CHF"_qs;
        QTest::newRow("Japan") << u"ja_JP"_qs << u"JPY"_qs;
        // Without a country part the result falls back to USD, even for "de", where the language
        // might suggest the euro.
        QTest::newRow("C has no country") << u"C"_qs << u"USD"_qs;
        QTest::newRow("a language alone") << u"de"_qs << u"USD"_qs;
    }
    void currencyOfTheCountry()
    {
        QFETCH(QString, locale);
        QTEST(OwnerLocale::currencyOf(locale), "currency");
    }
};

QTEST_GUILESS_MAIN(TestOwnerLocale)
#include "tst_ownerlocale.moc"
