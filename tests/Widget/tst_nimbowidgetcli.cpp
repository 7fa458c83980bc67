/*
 * Runs the built nimbo-widget program as a child process and checks its help, the pictures it
 * renders and the errors it prints. A test passes a fresh temporary directory as NIMBO_CONFIG_DIR,
 * so neither the user's settings nor another test can change the result. Where a stored snapshot
 * matters, the test saves it there first, starts the program with --render, then loads the PNG and
 * compares its size, pixels or bytes. Failures are judged by exit status and a single line on
 * standard error.
 */
#include "TestSupport.h"

#include "CarStore/WidgetSnapshot.h"
#include "Design/Palette.h"
#include "Foundation/SettingsStore.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Runs nimbo-widget with its settings in `configDir`.
TestSupport::Run widget(const QStringList& args, const QString& configDir)
{
    return TestSupport::run(TestSupport::binary(u"nimbo-widget"_s), args, {}, std::chrono::seconds(30),
        { u"NIMBO_CONFIG_DIR="_s + configDir });
}

// Counts strongly red pixels near the accent color. Green and blue have to stay below 20, so
// blended edge pixels drop out, and the count means something only while the accent itself is
// almost pure red. An image that failed to load has no pixels and gives 0, so check the exit
// status before comparing counts.
int accentPixels(const QImage& image)
{
    const QColor accent = colors(Palette::nimbo).accent;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            n += std::abs(p.red() - accent.red()) < 8 && p.green() < 20 && p.blue() < 20;
        }
    return n;
}
} // namespace

class TestNimboWidgetCli : public QObject {
    Q_OBJECT

private slots:
    void helpNamesEveryOption()
    {
        QTemporaryDir config;
        const auto r = widget({ u"--help"_s }, config.path());
        QCOMPARE(r.exitCode, 0);
        for (const char* option : { "--render", "--family", "--scale", "--snapshot", "--now", "--palette" })
            QVERIFY2(r.out.contains(option), option);
    }

    void rendersEachFamilyAtItsSize_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QSize>("size");
        // Sizes are in pixels after scaling: small is 170 x 170 at scale 1, and medium at 2 is 728
        // x 340, from 364 x 170.
        QTest::newRow("small") << u"small"_s << u"1"_s << QSize(170, 170);
        QTest::newRow("small at 2") << u"small"_s << u"2"_s << QSize(340, 340);
        QTest::newRow("medium at 2") << u"medium"_s << u"2"_s << QSize(728, 340);
    }
    void rendersEachFamilyAtItsSize()
    {
        QFETCH(QString, family);
        QFETCH(QString, scale);
        QFETCH(QSize, size);
        QTemporaryDir config;
        const QString png = config.filePath(u"out.png"_s);
        const auto r = widget({ u"--render"_s, png, u"--family"_s, family, u"--scale"_s, scale }, config.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QImage image(png);
        QCOMPARE(image.size(), size);
        // The pixel next to the corner must have the plain canvas color, so the background reaches
        // the edge of the picture.
        QCOMPARE(image.pixelColor(1, 1), colors(Palette::nimbo).canvas);
    }

    void storedSnapshotIsDrawn()
    {
        QTemporaryDir config;
        // The file has to have the name under which the program looks for its settings, the suite
        // with .conf, and lie directly in the config directory.
        FileSettingsStore store(config.filePath(WidgetSnapshot::suite + u".conf"_s));
        // Saved before the program starts, since another process reads it from disk. The 95 gives
        // the nearly full arc and the false gives "Unlocked".
        WidgetSnapshot { 95, 300, Mood::alert, false, u"Red Car"_s, Date { 800000000 } }.save(store);
        const QString stored = config.filePath(u"stored.png"_s);
        QCOMPARE(widget({ u"--render"_s, stored, u"--family"_s, u"medium"_s }, config.path()).exitCode, 0);

        QTemporaryDir empty;
        const QString none = empty.filePath(u"none.png"_s);
        QCOMPARE(widget({ u"--render"_s, none, u"--family"_s, u"medium"_s }, empty.path()).exitCode, 0);
        // A nearly full arc, the alert line and "Unlocked" against a faded dot.
        QVERIFY(accentPixels(QImage(stored)) > 10 * accentPixels(QImage(none)) + 100);
    }

    void snapshotFileReplacesTheStoredOne()
    {
        QTemporaryDir config;
        FileSettingsStore store(config.filePath(WidgetSnapshot::suite + u".conf"_s));
        // A striking snapshot is stored on purpose: if the program fell back to it, the picture
        // would differ from the empty one.
        WidgetSnapshot { 95, 300, Mood::alert, false, u"Red Car"_s, Date { 800000000 } }.save(store);

        QFile garbage(config.filePath(u"garbage.json"_s));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // This is valid JSON with an unknown mood, so it tests the content check and not the
        // parser. The run still succeeds.
        garbage.write("{\"mood\": \"sleepy\"}");
        // Closing writes out the buffered bytes before the child process opens the file.
        garbage.close();
        const QString fromGarbage = config.filePath(u"garbage.png"_s);
        QCOMPARE(widget({ u"--render"_s, fromGarbage, u"--family"_s, u"medium"_s, u"--snapshot"_s, garbage.fileName() },
                     config.path())
                     .exitCode,
            0);

        // The reference picture comes from a directory without any stored snapshot and uses the
        // same family, so the two images can be compared whole.
        QTemporaryDir empty;
        const QString emptyPng = empty.filePath(u"empty.png"_s);
        QCOMPARE(widget({ u"--render"_s, emptyPng, u"--family"_s, u"medium"_s }, empty.path()).exitCode, 0);
        QCOMPARE(QImage(fromGarbage), QImage(emptyPng)); // drawn as the empty snapshot

        QFile good(config.filePath(u"good.json"_s));
        QVERIFY(good.open(QIODevice::WriteOnly));
        // Three members are enough for a snapshot file; the others may be left out.
        good.write("{\"soc\": 64, \"mood\": \"charging\", \"updatedAt\": 800000000}");
        good.close();
        const QString fromGood = config.filePath(u"good.png"_s);
        QCOMPARE(widget({ u"--render"_s, fromGood, u"--snapshot"_s, good.fileName() }, config.path()).exitCode, 0);
        QVERIFY(QImage(fromGood) != QImage(emptyPng));
    }

    // A fixed moment and palette draw one picture, byte for byte: the demo's pictures rely on it.
    void fixedNowAndPaletteDrawOnePicture()
    {
        QTemporaryDir config;
        FileSettingsStore store(config.filePath(WidgetSnapshot::suite + u".conf"_s));
        const Date read { 800000000 };
        WidgetSnapshot { 64, 250, Mood::charging, true, u"Red Car"_s, read }.save(store);
        // Renders the stored snapshot as seen a given number of seconds after it was read and
        // returns the bytes of the PNG. A failed run or an unreadable file gives an empty array,
        // so callers must rule that out before comparing two results.
        const auto draw = [&](const QString& name, double secondsAfterRead, const QString& palette) {
            const QString png = config.filePath(name);
            const auto r = widget({ u"--render"_s, png, u"--family"_s, u"medium"_s, u"--now"_s,
                                      QString::number((read + secondsAfterRead).unixSeconds(), 'g', 17),
                                      u"--palette"_s, palette },
                config.path());
            QFile file(png);
            return r.exitCode == 0 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray first = draw(u"first.png"_s, 120, u"nimbo"_s);
        // Without this check two failed runs would compare as equal.
        QVERIFY(!first.isEmpty());
        QCOMPARE(draw(u"again.png"_s, 120, u"nimbo"_s), first);
        // The reading's age is told against that moment.
        const QByteArray later = draw(u"later.png"_s, 5 * 3600, u"nimbo"_s);
        QVERIFY(!later.isEmpty() && later != first);
        QVERIFY(draw(u"ember.png"_s, 120, u"ember"_s).size() > 0);
        // The canvas color proves that the palette reached the drawing; a non-empty file alone
        // would not.
        QCOMPARE(QImage(config.filePath(u"ember.png"_s)).pixelColor(1, 1), colors(Palette::ember).canvas);
    }

    void badArgumentsAreRefusedClearly_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("exitCode");
        // Status 2 is a wrong command line, and 1 in the last two rows is a file that cannot be
        // read or written.
        QTest::newRow("family") << QStringList { u"--render"_s, u"x.png"_s, u"--family"_s, u"large"_s }
                                << QByteArray("small or medium") << 2;
        QTest::newRow("scale") << QStringList { u"--render"_s, u"x.png"_s, u"--scale"_s, u"0"_s }
                               << QByteArray("scale must be") << 2;
        QTest::newRow("now") << QStringList { u"--render"_s, u"x.png"_s, u"--now"_s, u"noon"_s }
                             << QByteArray("--now takes seconds since 1970") << 2;
        QTest::newRow("palette") << QStringList { u"--render"_s, u"x.png"_s, u"--palette"_s, u"neon"_s }
                                 << QByteArray("nimbo or ember") << 2;
        // 0 is a valid time, so the complaint can only be about the missing --render.
        QTest::newRow("now without render") << QStringList { u"--now"_s, u"0"_s } << QByteArray("--now goes with --render")
                                            << 2;
        QTest::newRow("unknown option") << QStringList { u"--render"_s, u"x.png"_s, u"--colour"_s }
                                        << QByteArray("Unknown option 'colour'") << 2;
        // Without --render the program would open a window, so these rows check that arguments are
        // refused on that path too.
        QTest::newRow("window, unknown option") << QStringList { u"--sticky"_s } << QByteArray("Unknown option") << 2;
        QTest::newRow("window, stray argument") << QStringList { u"small"_s } << QByteArray("unexpected argument") << 2;
        QTest::newRow("unreadable snapshot") << QStringList { u"--render"_s, u"x.png"_s, u"--snapshot"_s,
            u"/nonexistent.json"_s } << QByteArray("cannot read") << 1;
        QTest::newRow("unwritable output")
            << QStringList { u"--render"_s, u"/nonexistent/dir/x.png"_s } << QByteArray("cannot write") << 1;
    }
    void badArgumentsAreRefusedClearly()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        QFETCH(int, exitCode);
        QTemporaryDir config;
        const auto r = widget(args, config.path());
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), r.err.constData());
        // The message has to be one line, so usage text or Qt warnings beside it make the test
        // fail.
        QCOMPARE(r.err.count('\n'), 1);
    }

    // Without a display Qt would abort in its constructor; the widget says why, in one line.
    void windowNeedsADesktopSession_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        // Empty values override whatever the test process has in its own environment; otherwise
        // the child could find the desktop the tests run on.
        const QStringList none { u"QT_QPA_PLATFORM="_s, u"DISPLAY="_s, u"WAYLAND_DISPLAY="_s };
        QTest::newRow("no display") << QStringList {} << none << 1 << QByteArray("needs a desktop session");
        QTest::newRow("x11 asked, no display")
            << QStringList {} << QStringList { u"QT_QPA_PLATFORM=xcb"_s, u"DISPLAY="_s, u"WAYLAND_DISPLAY="_s } << 1
            << QByteArray("needs a desktop session");
        // -platform is Qt's own option, so the widget has to look at the arguments as well as the
        // environment to know which display is wanted.
        QTest::newRow("wayland asked, no display")
            << QStringList { u"-platform"_s, u"wayland"_s } << none << 1 << QByteArray("needs a desktop session");
        // DISPLAY is set here, so checking that the variable exists is not enough. The row expects
        // no X server at :87.
        QTest::newRow("a display that does not answer")
            << QStringList { u"--family"_s, u"medium"_s }
            << QStringList { u"QT_QPA_PLATFORM="_s, u"DISPLAY=:87"_s, u"WAYLAND_DISPLAY="_s } << 1
            << QByteArray("\":87\" does not answer");
        // There is no display here either, yet status 2 is expected: arguments are checked before
        // the session.
        QTest::newRow("usage error first") << QStringList { u"--family"_s, u"large"_s } << none << 2
                                           << QByteArray("small or medium");
        // The value xcb must be taken with -platform and not as a stray argument, so that --bogus
        // is what gets reported.
        QTest::newRow("usage error, Qt's own option kept apart")
            << QStringList { u"-platform"_s, u"xcb"_s, u"--bogus"_s } << none << 2 << QByteArray("Unknown option");
    }
    void windowNeedsADesktopSession()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QTemporaryDir config;
        // Calls run() directly, as widget() has no way to pass the extra environment entries.
        const auto r = TestSupport::run(TestSupport::binary(u"nimbo-widget"_s), args, {}, std::chrono::seconds(30),
            env + QStringList { u"NIMBO_CONFIG_DIR="_s + config.path() });
        QCOMPARE(r.exitCode, exitCode);
        // The prefix shows that the line comes from the widget itself and not from Qt's own abort
        // message.
        QVERIFY2(r.err.startsWith("nimbo-widget: ") && r.err.contains(message), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
    }
};

// Unlike the guiless main, this one sets up a GUI application when Qt Gui is linked, so the test
// process needs a working Qt platform of its own.
QTEST_MAIN(TestNimboWidgetCli)
#include "tst_nimbowidgetcli.moc"
