// Start at login: the autostart entry lands where the desktop session looks for it, turns
// on and off, says when it cannot be written, and runs exactly the command it was given.
#include "Host/Autostart.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray execLine(const QByteArray& entry)
{
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return line.mid(5);
    return {};
}
} // namespace

class TestAutostart : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void init()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/xdg")));
    }

    void cleanup()
    {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void entryFollowsTheConfigHome_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigHome"); // "-": unset
        QTest::addColumn<QString>("expected"); // under the home folder
        QTest::newRow("set") << QByteArray("/elsewhere/conf") << u"/elsewhere/conf/autostart/app.nimbo.Nimbo.desktop"_s;
        QTest::newRow("unset") << QByteArray("-") << u"~/.config/autostart/app.nimbo.Nimbo.desktop"_s;
        QTest::newRow("empty") << QByteArray("") << u"~/.config/autostart/app.nimbo.Nimbo.desktop"_s;
        QTest::newRow("relative, so ignored") << QByteArray("conf") << u"~/.config/autostart/app.nimbo.Nimbo.desktop"_s;
    }
    void entryFollowsTheConfigHome()
    {
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, expected);
        if (xdgConfigHome == "-")
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdgConfigHome);
        QCOMPARE(Autostart::entryPath(), expected.replace(u'~', m_home.path()));
    }

    void turnsOnAndOff()
    {
        // The autostart folder and the config home above it do not exist yet.
        QVERIFY(!Autostart::isEnabled());
        const auto on = Autostart::enable();
        QVERIFY2(on.ok(), qPrintable(on.error().message));
        QVERIFY(Autostart::isEnabled());
        const QByteArray entry = readFile(m_home.path() + QStringLiteral("/xdg/autostart/app.nimbo.Nimbo.desktop"));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QCOMPARE(execLine(entry), QByteArray("nimbo-app"));

        // Turning it on again rewrites the entry with the new command.
        QVERIFY(Autostart::enable({ QStringLiteral("/opt/nimbo/bin/nimbo-app") }).ok());
        QCOMPARE(execLine(readFile(Autostart::entryPath())), QByteArray("/opt/nimbo/bin/nimbo-app"));

        const auto off = Autostart::disable();
        QVERIFY2(off.ok(), qPrintable(off.error().message));
        QVERIFY(!QFile::exists(Autostart::entryPath()));
        QVERIFY(!Autostart::isEnabled());
        QVERIFY2(Autostart::disable().ok(), "turning off what is off is done");
    }

    // The desktop's own settings panels switch an entry off inside the file.
    void switchedOffByTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=nimbo-app\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=nimbo-app\nHidden=true\n") << false;
        QTest::newRow("hidden with spaces") << QByteArray("[Desktop Entry]\nHidden = true\n") << false;
        QTest::newRow("gnome switch off") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("gnome switch on") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n") << true;
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=nimbo-app\n[Desktop Action quit]\nHidden=true\n") << true;
        QTest::newRow("commented out") << QByteArray("[Desktop Entry]\n# Hidden=true\n") << true;
    }
    void switchedOffByTheDesktop()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/xdg/autostart")));
        QVERIFY(writeFile(Autostart::entryPath(), entry));
        QCOMPARE(Autostart::isEnabled(), enabled);
    }

    void failuresAreReported()
    {
        // The autostart folder cannot be made: a file holds its name.
        QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/xdg")));
        QVERIFY(writeFile(m_home.path() + QStringLiteral("/xdg/autostart"), "not a folder"));
        auto on = Autostart::enable();
        QVERIFY(!on.ok());
        QVERIFY2(on.error().message.startsWith(u"Nimbo could not turn on start at login: the folder "),
            qPrintable(on.error().message));
        QVERIFY(on.error().message.contains(m_home.path() + QStringLiteral("/xdg/autostart")));
        QVERIFY(!Autostart::isEnabled());

        // The entry cannot be written, nor removed: a folder with a file in it holds its name.
        QVERIFY(QFile::remove(m_home.path() + QStringLiteral("/xdg/autostart")));
        QVERIFY(QDir().mkpath(Autostart::entryPath()));
        QVERIFY(writeFile(Autostart::entryPath() + QStringLiteral("/keep"), "x"));
        on = Autostart::enable();
        QVERIFY(!on.ok());
        QVERIFY2(on.error().message.contains(Autostart::entryPath() + QStringLiteral(" could not be written")),
            qPrintable(on.error().message));
        const auto off = Autostart::disable();
        QVERIFY(!off.ok());
        QVERIFY2(off.error().message.startsWith(u"Nimbo could not turn off start at login: "),
            qPrintable(off.error().message));
    }

    void execQuotesEveryArgument_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << QStringList { u"nimbo-app"_s, u"--tray"_s } << QByteArray("nimbo-app --tray");
        QTest::newRow("space") << QStringList { u"/opt/My Apps/nimbo-app"_s }
                               << QByteArray("\"/opt/My Apps/nimbo-app\"");
        QTest::newRow("double quote") << QStringList { u"a\"b"_s } << QByteArray("\"a\\\\\"b\"");
        QTest::newRow("dollar and grave") << QStringList { u"$HOME`x`"_s } << QByteArray("\"\\\\$HOME\\\\`x\\\\`\"");
        QTest::newRow("backslash") << QStringList { u"a\\b"_s } << QByteArray("\"a\\\\\\\\b\"");
        QTest::newRow("percent, not a field code")
            << QStringList { u"nimbo-app"_s, u"%f"_s, u"100%"_s } << QByteArray("nimbo-app %%f 100%%");
        QTest::newRow("single quote") << QStringList { u"it's"_s } << QByteArray("\"it's\"");
        QTest::newRow("empty argument") << QStringList { u"nimbo-app"_s, u""_s } << QByteArray("nimbo-app \"\"");
        QTest::newRow("not ascii") << QStringList { u"/home/zoë/nimbo-app"_s }
                                   << QByteArray("/home/zo\xc3\xab/nimbo-app");
    }
    void execQuotesEveryArgument()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, exec);
        const auto text = Autostart::entryText(command);
        QVERIFY2(text.ok(), qPrintable(text.error().message));
        QCOMPARE(execLine(*text), exec);
    }

    void refusesWhatAnEntryCannotCarry_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("nothing") << QStringList {};
        QTest::newRow("no program") << QStringList { u""_s, u"--tray"_s };
        QTest::newRow("line break") << QStringList { u"nimbo-app"_s, u"a\nb"_s };
        QTest::newRow("tab") << QStringList { u"nimbo-app\t"_s };
    }
    void refusesWhatAnEntryCannotCarry()
    {
        QFETCH(QStringList, command);
        const auto on = Autostart::enable(command);
        QVERIFY(!on.ok());
        QVERIFY(on.error().message.startsWith(u"Start at login "));
        QVERIFY2(!QFile::exists(Autostart::entryPath()), "nothing is written");
    }

    // The desktop's own tools read the entry: it is valid, and launching it runs the very
    // arguments it was given.
    void theDesktopRunsTheCommandAsGiven()
    {
        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (validate.isEmpty() || gio.isEmpty())
            QSKIP("needs desktop-file-validate and gio (scripts/setup.sh --with-test-tools installs them)");
        const QString out = m_home.path() + QStringLiteral("/ran by \"gio\" $HOME");
        const QStringList args { QStringLiteral("two words"), QStringLiteral("back\\slash"),
            QStringLiteral("dollar$HOME"), QStringLiteral("100%"), QStringLiteral("%f"), QStringLiteral("quote\"d"),
            QStringLiteral("it's"), QStringLiteral("a`b`"), QString(), QStringLiteral("zoë;|&<>*?#()~") };
        // $0 is the file to write; the rest are printed one to a line, then the file is
        // moved into place so that it appears whole.
        const QStringList command = QStringList { QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("printf '[%s]\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0\""), out }
            + args;
        const auto on = Autostart::enable(command);
        QVERIFY2(on.ok(), qPrintable(on.error().message));

        const auto checked = TestSupport::run(validate, { Autostart::entryPath() });
        QVERIFY2(checked.exitCode == 0 && checked.out.isEmpty(), checked.out.constData());

        const auto launched = TestSupport::run(gio, { QStringLiteral("launch"), Autostart::entryPath() });
        QVERIFY2(launched.exitCode == 0, launched.err.constData());
        QVERIFY(TestSupport::spinUntil([&] { return QFile::exists(out); }, 30s));
        QByteArray expected;
        for (const QString& a : args)
            expected += '[' + a.toUtf8() + "]\n";
        QCOMPARE(readFile(out), expected);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
