// Text from outside on its way to a terminal: what a hostile server or file could put in a
// car's name or a message must reach the screen as visible characters, and not too many.
#include "Foundation/TerminalText.h"

#include <QtTest>

class TestTerminalText : public QObject {
    Q_OBJECT

private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Blue, 80 %") << QStringLiteral("Blue, 80 %");
        QTest::newRow("accents and emoji stay") << QStringLiteral("Zo\u00eb \U0001F697") << QStringLiteral("Zo\u00eb \U0001F697");
        QTest::newRow("retitle the window") << QStringLiteral("\x1b]0;pwned\x07") << QStringLiteral("\\x1B]0;pwned\\x07");
        QTest::newRow("clear the screen") << QStringLiteral("\x1b[2J\x1b[H") << QStringLiteral("\\x1B[2J\\x1B[H");
        QTest::newRow("a forged line") << QStringLiteral("Blue\nConnected") << QStringLiteral("Blue\\x0AConnected");
        QTest::newRow("carriage return") << QStringLiteral("Blue\rRed") << QStringLiteral("Blue\\x0DRed");
        QTest::newRow("C1 control") << QStringLiteral("a\u009bb") << QStringLiteral("a\\x9Bb");
        QTest::newRow("right-to-left override") << QStringLiteral("evil\u202Etxt.exe")
                                                << QStringLiteral("evil\\u202Etxt.exe");
        QTest::newRow("isolate") << QStringLiteral("\u2066x\u2069") << QStringLiteral("\\u2066x\\u2069");
    }
    void escapes()
    {
        QFETCH(QString, outside);
        QFETCH(QString, shown);
        QCOMPARE(TerminalText::escaped(outside), shown);
    }

    // A 30 MB line from a server becomes a line a terminal can show, and says it was cut.
    void longTextIsCut()
    {
        const QString huge(3'000'000, u'A');
        const QString shown = TerminalText::escaped(huge);
        QVERIFY(shown.size() < TerminalText::defaultMaxChars + 40);
        QVERIFY(shown.endsWith(QStringLiteral("(2998000 more characters)")));
        QCOMPARE(TerminalText::escaped(QStringLiteral("abcdef"), 3), QStringLiteral("abc\u2026 (3 more characters)"));
        // Never half of a character outside the basic plane.
        const QString cars = QStringLiteral("\U0001F697\U0001F697");
        QCOMPARE(TerminalText::escaped(cars, 3), QStringLiteral("\U0001F697\u2026 (2 more characters)"));
    }
};

QTEST_MAIN(TestTerminalText)
#include "tst_terminaltext.moc"
