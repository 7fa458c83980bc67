/*
 * Checks the design layer's constants and lookups together with the parts that touch shared state:
 * widget trees, the font database and the environment. A slot ending in _data fills a table, and
 * QtTest runs the slot of the same name once for each row. Font lookup is tried on temporary
 * folders of dummy files, while another case registers fonts from the program's own resources and
 * asks the font database what it got. All slots run in declaration order in one process, so a
 * registered font or a set variable stays in place for the cases that follow.
 */
#include "Design/Metrics.h"
#include "Design/Motion.h"
#include "Design/NimboFonts.h"
#include "Design/Palette.h"
#include "Design/ReduceMotion.h"
#include "Design/Theme.h"
#include "Design/Type.h"

#include <QDir>
#include <QEasingCurve>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {
// Not a font: the font database rejects it, which is not the same as missing. A real
// font here would stay registered under its family after the folder is gone.
void placeFont(const QString& path)
{
    // QFile does not create folders, so a path such as "app/X.ttf" needs its parent made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY returns from this helper only. The calling test is marked as failed but runs on with
    // its next line.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes are flushed when the file object goes out of scope, so the file is complete before
    // the caller looks for it.
    file.write("not a font");
}
} // namespace

// Q_OBJECT in a .cpp file needs the .moc include at the end; without it the class has no
// meta-object and QtTest finds no slots.
class TestTokens : public QObject {
    Q_OBJECT

private slots:
    void palettesHaveRawValuesAndLabels()
    {
        // Raw values match exactly, case included: "nimbo" is found, "Nimbo" gives an empty
        // optional.
        QCOMPARE(fromRaw<Palette>("nimbo"), std::optional(Palette::nimbo));
        QCOMPARE(fromRaw<Palette>("ember"), std::optional(Palette::ember));
        QVERIFY(!fromRaw<Palette>("Nimbo"));
        QCOMPARE(rawValue(Palette::ember), std::string_view("ember"));
        QCOMPARE(label(Palette::nimbo), QStringLiteral("Nimbo (default)"));
        QCOMPARE(label(Palette::ember), QStringLiteral("Ember (bolder alternate)"));
        // The order counts as well as the members. The extra parentheses keep the comma inside the
        // braces from splitting the macro's arguments.
        QCOMPARE(allCases<Palette>(), (std::array { Palette::nimbo, Palette::ember }));
    }

    void colourFromPackedValue()
    {
        // A packed value with nothing in its top byte is taken as opaque, so 0xE10600 and
        // 0xFFE10600 are the same colour.
        QCOMPARE(Color::hex(0xE10600), colors(Palette::nimbo).accent);
        QCOMPARE(Color::hex(0xFFE10600), colors(Palette::nimbo).accent);
        // qRgba takes alpha last but packs it on top, so the expected value is 0xFF0B0A0F.
        QCOMPARE(Color::hex(0x0B0A0F).rgba(), qRgba(0x0B, 0x0A, 0x0F, 0xFF));
        QCOMPARE(colors(Palette::ember).onAccent, Color::hex(0x140307));
        QCOMPARE(colors(Palette::nimbo).textMuted, Color::hex(0xA7A2B3));
    }

    void themeTravelsDownTheTree()
    {
        QWidget root;
        auto* middle = new QWidget(&root);
        auto* leaf = new QWidget(middle);
        // With no theme set on any ancestor the lookup ends at the default, so this has to be
        // checked before the first set().
        QCOMPARE(Theme::of(leaf).palette, Palette::nimbo);
        Theme::set(&root, Theme { Palette::ember });
        QCOMPARE(Theme::of(leaf).palette, Palette::ember);
        QCOMPARE(Theme::of(leaf).c(), colors(Palette::ember));
        // The nearest ancestor with a theme wins: leaf now takes nimbo from middle, while root
        // keeps ember.
        Theme::set(middle, Theme { Palette::nimbo });
        QCOMPARE(Theme::of(leaf).palette, Palette::nimbo);
        QCOMPARE(Theme::of(&root).palette, Palette::ember);
    }

    void typeTokensPickTheirFace_data()
    {
        QTest::addColumn<TypeSpec>("spec");
        QTest::addColumn<QString>("postScript");
        QTest::addColumn<int>("weight");
        // Each row ties a token to both the PostScript name of its face and the QFont weight,
        // since the two could drift apart separately.
        QTest::newRow("button") << TypeToken::button << u"GeneralSans-Semibold"_s << int(QFont::DemiBold);
        QTest::newRow("label") << TypeToken::label << u"GeneralSans-Medium"_s << int(QFont::Medium);
        QTest::newRow("body") << TypeToken::body << u"GeneralSans-Regular"_s << int(QFont::Normal);
        QTest::newRow("section display") << TypeToken::sectionDisplay << u"Boska-Medium"_s << int(QFont::Medium);
        QTest::newRow("hero display") << TypeToken::heroDisplay << u"Boska-Bold"_s << int(QFont::Bold);
        QTest::newRow("readout") << TypeToken::readout << u"DepartureMono-Regular"_s << int(QFont::Normal);
        QTest::newRow("app number") << TypeToken::appNumber << u"BigShouldersDisplay-Black"_s << int(QFont::Black);
        // The number family picks a face by weight: 800 gives ExtraBold here, where the app number
        // token gives Black.
        QTest::newRow("number at 800") << TypeSpec { FontFamily::number, 800, 40, 1, 0 }
                                       << u"BigShouldersDisplay-ExtraBold"_s << int(QFont::ExtraBold);
        // An unknown family falls back to the Black number face, and the weight of 400 that was
        // asked for is ignored.
        QTest::newRow("unknown family") << TypeSpec { QStringLiteral("Comic"), 400, 12, 1, 0 }
                                        << u"BigShouldersDisplay-Black"_s << int(QFont::Black);
    }
    void typeTokensPickTheirFace()
    {
        QFETCH(TypeSpec, spec);
        QFETCH(QString, postScript);
        QFETCH(int, weight);
        QCOMPARE(spec.postScriptName(), postScript);
        const QFont f = spec.font();
        QCOMPARE(int(f.weight()), weight);
        // QFont holds pixel sizes as whole numbers, so a fractional size in the spec is rounded to
        // the nearest one.
        QCOMPARE(f.pixelSize(), qRound(spec.size));
    }

    void numberFontIsTheFamilyAtTheGivenSize()
    {
        // A size passed in replaces the token's own. Without one the token's size is used, as with
        // the button's 15 below.
        const QFont f = TypeToken::appNumber.font(46);
        QCOMPARE(f.family(), QStringLiteral("Big Shoulders Display"));
        QCOMPARE(f.pixelSize(), 46);
        QCOMPARE(f.weight(), QFont::Black);
        QCOMPARE(TypeToken::button.font().pixelSize(), 15);
    }

    void typeModifierAddsTrackingOfTheEffectiveSize_data()
    {
        QTest::addColumn<TypeSpec>("spec");
        QTest::addColumn<std::optional<double>>("size");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<int>("pixels");
        // Tracking is a fraction of the size in use, not of the token's own size. The readout has
        // 0.06: 12 * 0.06 = 0.72, and at size 9 it is 9 * 0.06 = 0.54. Negative tracking works the
        // same way: 22 * -0.01 = -0.22.
        QTest::newRow("readout") << TypeToken::readout << std::optional<double>() << 0.72 << 12;
        QTest::newRow("readout at 9") << TypeToken::readout << std::optional<double>(9) << 0.54 << 9;
        QTest::newRow("button") << TypeToken::button << std::optional<double>() << 0.15 << 15;
        QTest::newRow("app display at 22") << TypeToken::appDisplay << std::optional<double>(22) << -0.22 << 22;
    }
    void typeModifierAddsTrackingOfTheEffectiveSize()
    {
        QFETCH(TypeSpec, spec);
        QFETCH(std::optional<double>, size);
        QFETCH(double, spacing);
        QFETCH(int, pixels);
        const QFont f = Type::font(spec, size);
        QCOMPARE(f.letterSpacingType(), QFont::AbsoluteSpacing);
        // For example 0.72 is stored as 46/64 = 0.71875, so an exact comparison would fail.
        QVERIFY(qAbs(f.letterSpacing() - spacing) < 0.02); // QFont keeps letter spacing in 1/64 px
        QCOMPARE(f.pixelSize(), pixels);
        QWidget w;
        // Setting the font on a widget must give the same result as asking for it directly.
        Type::apply(&w, spec, size);
        QCOMPARE(w.font(), f);
    }

    void locateLooksInAppThenTopLevelOtfBeforeTtf_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("found");
        // Together the rows fix the search order: app/X.otf, X.otf, app/X.ttf, X.ttf. The
        // extension ranks above the folder, which is why a top-level otf beats a ttf in app.
        QTest::newRow("only top ttf") << QStringList { u"X.ttf"_s } << u"X.ttf"_s;
        QTest::newRow("app before top") << QStringList { u"X.ttf"_s, u"app/X.ttf"_s } << u"app/X.ttf"_s;
        QTest::newRow("otf before ttf, anywhere") << QStringList { u"app/X.ttf"_s, u"X.otf"_s } << u"X.otf"_s;
        QTest::newRow("app otf first") << QStringList { u"app/X.otf"_s, u"X.otf"_s, u"app/X.ttf"_s } << u"app/X.otf"_s;
        QTest::newRow("other extensions do not count") << QStringList { u"X.woff2"_s, u"app/X.TTF"_s } << u""_s;
        QTest::newRow("a folder is not a file") << QStringList { u"X.otf/"_s } << u""_s;
    }
    void locateLooksInAppThenTopLevelOtfBeforeTtf()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, found);
        QTemporaryDir dir;
        for (const QString& file : present) {
            // A trailing slash in a row asks for a folder of that name instead of a file.
            if (file.endsWith(u'/'))
                QDir(dir.path()).mkpath(file);
            else
                placeFont(dir.filePath(file));
        }
        const QString path = NimboFonts::locate(dir.path(), QStringLiteral("X"));
        // An empty expectation is handled apart, because filePath() would turn it into the
        // folder's own path.
        QCOMPARE(path, found.isEmpty() ? QString() : dir.filePath(found));
    }

    void registrationReportsMissingFilesInOrder()
    {
        QTemporaryDir dir;
        // This file exists but holds no font. It must be left out of the missing list, which is
        // about absence and not about whether a file loads.
        placeFont(dir.filePath(QStringLiteral("Boska-Bold.ttf")));
        const QStringList missing = NimboFonts::registerIn(dir.path());
        QCOMPARE(missing,
            (QStringList { u"Boska-Medium"_s, u"BigShouldersDisplay-Variable"_s, u"DepartureMono-Regular"_s,
                u"GeneralSans-Regular"_s, u"GeneralSans-Medium"_s, u"GeneralSans-Semibold"_s }));
        // With no folder at all, every file is reported, in the order files() gives.
        QCOMPARE(NimboFonts::registerIn(QStringLiteral("/nonexistent/bundle")), FontFamily::files());
    }

    void shippedFontsRegisterForTheProcess()
    {
        // The resources hold the number and mono fonts but not these five. Adding one of them to
        // the resources means taking it off this list.
        const QStringList expectedMissing { u"Boska-Medium"_s, u"Boska-Bold"_s, u"GeneralSans-Regular"_s,
            u"GeneralSans-Medium"_s, u"GeneralSans-Semibold"_s };
        QCOMPARE(NimboFonts::registerIn(QStringLiteral(":/NimboWidget")), expectedMissing);
        // A second registration finds the same files and adds no duplicate faces.
        QCOMPARE(NimboFonts::registerIn(QStringLiteral(":/NimboWidget")), expectedMissing);
        const QStringList families = QFontDatabase::families();
        QVERIFY(families.contains(FontFamily::number));
        QVERIFY(families.contains(FontFamily::mono));
        // QFont only repeats what was asked for; QFontInfo tells which font was really matched, so
        // it shows whether registration worked.
        QCOMPARE(QFontInfo(TypeToken::appNumber.font(46)).family(), FontFamily::number);
        QCOMPARE(QFontInfo(TypeToken::appNumber.font(46)).weight(), int(QFont::Black));
        QCOMPARE(QFontInfo(TypeToken::readout.font()).family(), FontFamily::mono);
        // A missing face falls back to a monospaced or ordinary default, never to nothing.
        QVERIFY(!QFontInfo(TypeToken::body.font()).family().isEmpty());
    }

    void brandSpringSettlesOnItsTarget()
    {
        const Spring& s = Animation::nimbo();
        // The addresses are compared: each call must hand out the same spring object.
        QCOMPARE(&s, &Animation::nimbo());
        QCOMPARE(s.response, 0.4);
        QCOMPARE(s.dampingFraction, 0.8);
        QCOMPARE(s.blendDuration, 0.0);
        QCOMPARE(s.value(0), 0.0);
        QVERIFY(s.value(0.1) > 0.2 && s.value(0.1) < 0.9);
        double peak = 0;
        for (double t = 0; t < 1; t += 0.01)
            peak = std::max(peak, s.value(t));
        // The overshoot is exp(-pi * d / sqrt(1 - d * d)); for d = 0.8 that is exp(-4.19), about
        // 0.015. The peak comes near 0.33 s, well inside the sampled second.
        QVERIFY(peak > 1.0 && peak < 1.02); // damping 0.8 overshoots by about 1.5 %
        QVERIFY(qAbs(s.value(s.settlingDuration()) - 1) < 1e-3);
        QVERIFY(s.settlingDuration() > 0.4 && s.settlingDuration() < 0.7);
        const QEasingCurve curve = Animation::nimboEasing();
        QCOMPARE(curve.valueForProgress(0), 0.0);
        // The spring is only within 0.001 of its target when it counts as settled, but the easing
        // curve has to end on 1 or an animation would stop just short.
        QCOMPARE(curve.valueForProgress(1), 1.0);
    }

    void timingCurves()
    {
        QCOMPARE(Easing::easeOut(0), 0.0);
        QCOMPARE(Easing::easeOut(1), 1.0);
        QVERIFY(Easing::easeOut(0.5) > 0.6);
        QVERIFY(qAbs(Easing::easeInOut(0.5) - 0.5) < 1e-3);
        QVERIFY(Easing::easeInOut(0.2) < 0.2);
        // Progress beyond 1 is held at the end value.
        QCOMPARE(Easing::easeOut(2), 1.0);
    }

    void metricsAndMotion()
    {
        QCOMPARE(Metrics::maxButtonsPerScreen, 2);
        QCOMPARE(Metrics::radiusButton, 15.0);
        QCOMPARE(MotionToken::pulseScale, 1.18);
        QCOMPARE(MotionToken::asleepOpacity, 0.28);
    }

    void gnomeAnimationsSettingMapsToReduceMotion_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<std::optional<bool>>("reduce");
        // The answer is about animations being on, so it is inverted: "true" means do not reduce.
        // Text that is neither true nor false gives an empty optional, which keeps "unknown" apart
        // from "no".
        QTest::newRow("animations on") << QByteArray("true\n") << std::optional(false);
        QTest::newRow("animations off") << QByteArray("false\n") << std::optional(true);
        QTest::newRow("no schema") << QByteArray("No such schema\n") << std::optional<bool>();
        QTest::newRow("empty") << QByteArray() << std::optional<bool>();
    }
    void gnomeAnimationsSettingMapsToReduceMotion()
    {
        QFETCH(QByteArray, answer);
        QFETCH(std::optional<bool>, reduce);
        QCOMPARE(ReduceMotion::fromGnomeAnswer(answer), reduce);
    }

    void environmentOverridesTheDesktop()
    {
        // Nothing else in this program reads the setting, so the environment is read here first.
        qputenv("NIMBO_REDUCE_MOTION", "1");
        QVERIFY(ReduceMotion::instance().enabled());
    }
};

// Widgets and the font database need an application object, which this macro creates before the
// first slot runs.
QTEST_MAIN(TestTokens)
#include "tst_tokens.moc"
