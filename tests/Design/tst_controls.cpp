/*
 * Checks the design widgets by their reported values and by pixels sampled from rendered images.
 * grab() paints a widget over black at double resolution, at() picks a point from the result and
 * distance() compares colours, so anything left transparent reads as black. Time is controlled,
 * not waited for: button animations are moved straight to their end, and Rise reads a clock
 * supplied by the case. Theme and layout cases build a whole CenteredScreen and measure what its
 * builders put in it.
 */
#include "Design/Buttons.h"
#include "Design/CenteredScreen.h"
#include "Design/Palette.h"
#include "Design/Readout.h"
#include "Design/Rise.h"
#include "Design/Theme.h"
#include "Design/Type.h"

#include <QBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Device pixels per point. The pixel loops in riseHappensOnce() write this factor out as 2.
constexpr double dpr = 2;
// Bound during static initialisation, before QTEST_MAIN creates the application, so colors() has
// to work without one.
const PaletteColors& nimbo = colors(Palette::nimbo);
const PaletteColors& ember = colors(Palette::ember);

// Passing DrawChildren alone leaves out the window background, so places that nothing paints stay
// black. A 100 by 100 widget gives a 200 by 200 image.
QImage grab(QWidget& w)
{
    QImage image(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    w.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Takes a position in points and scales it to pixels: (0.5, 22) reads pixel (1, 44).
QColor at(const QImage& image, QPointF p)
{
    return image.pixelColor((p * dpr).toPoint());
}

// The largest difference in a single channel, from 0 to 255. Alpha is ignored.
int distance(const QColor& a, const QColor& b)
{
    return std::max({ std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

// Time that moves only when a case changes it. The returned function holds a pointer to this
// object, so the object must outlive the effect that uses it.
struct ManualClock {
    Date now { 700000000 };
    Clock clock()
    {
        return [this] { return now; };
    }
};
} // namespace

class TestControls : public QObject {
    Q_OBJECT

private slots:
    void readoutIsUpperCaseMutedMono()
    {
        Readout r(u"Read 5 min ago"_s);
        QCOMPARE(r.shownText(), u"READ 5 MIN AGO"_s);
        QCOMPARE(r.font(), Type::font(TypeToken::readout));
        QCOMPARE(r.color(), nimbo.textMuted);
        r.setColor(nimbo.accent);
        QCOMPARE(r.color(), nimbo.accent);
        // An empty value removes the override, and the colour comes from the theme again.
        r.setColor(std::nullopt);
        QCOMPARE(r.color(), nimbo.textMuted);
    }

    void buttonLooks_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::addColumn<double>("pressed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("label");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("opacity");
        QTest::newRow("filled at rest") << true << 0.0 << true << nimbo.accent << nimbo.onAccent << 1.0 << 1.0;
        QTest::newRow("filled held") << true << 1.0 << true << nimbo.accentPressed << nimbo.onAccent << 0.97 << 1.0;
        // Being disabled changes nothing but the opacity, which drops to 0.4.
        QTest::newRow("filled disabled") << true << 0.0 << false << nimbo.accent << nimbo.onAccent << 1.0 << 0.4;
        QTest::newRow("ghost at rest") << false << 0.0 << true << QColor(Qt::transparent) << nimbo.text << 1.0 << 1.0;
        // Unlike the filled style, a held ghost button changes its fill and keeps its scale.
        QTest::newRow("ghost held") << false << 1.0 << true << nimbo.raised << nimbo.text << 1.0 << 1.0;
        QTest::newRow("ghost disabled") << false << 0.0 << false << QColor(Qt::transparent) << nimbo.text << 1.0 << 0.4;
    }
    void buttonLooks()
    {
        QFETCH(bool, filled);
        QFETCH(double, pressed);
        QFETCH(bool, enabled);
        QFETCH(QColor, fill);
        QFETCH(QColor, label);
        QFETCH(double, scale);
        QFETCH(double, opacity);
        const ButtonLook l = filled ? FilledButtonStyle::look(nimbo, pressed, enabled)
                                    : GhostButtonStyle::look(nimbo, pressed, enabled);
        // A fully transparent fill shows no colour, so its RGB is compared only when the alpha is
        // above zero.
        QCOMPARE(l.fill.alpha(), fill.alpha());
        if (fill.alpha() > 0)
            QCOMPARE(l.fill.rgb(), fill.rgb());
        QCOMPARE(l.label, label);
        QVERIFY(qAbs(l.scale - scale) < 1e-9);
        QCOMPARE(l.opacity, opacity);
        QCOMPARE(l.border.alpha() > 0, !filled);
        if (!filled)
            QCOMPARE(l.border, nimbo.hairline);
    }

    void pressingAnimatesToTheHeldLook()
    {
        QWidget root;
        auto* button = new NimboButton(u"Start charging"_s, ButtonStyle::filled, &root);
        button->resize(button->sizeHint());
        QCOMPARE(button->height(), 44);
        QVERIFY(button->width() > 44);
        // The animation is looked up by its object name, so renaming it breaks this case.
        auto* press = button->findChild<QVariantAnimation*>(u"press"_s);
        QVERIFY(press);

        // The whole rectangle answers, not only the label: a corner of it presses the button.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - 2, 2));
        QVERIFY(button->isDown());
        // Jumps to the end of the animation, so the held look is reached without waiting in real
        // time.
        press->setCurrentTime(press->duration());
        QCOMPARE(button->pressedProgress(), 1.0);
        QCOMPARE(button->look().fill, nimbo.accentPressed);
        QVERIFY(qAbs(button->look().scale - 0.97) < 1e-9);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() - 2, 2));
        // Releasing animates back to rest, so it has to be moved to its end again.
        press->setCurrentTime(press->duration());
        QCOMPARE(button->pressedProgress(), 0.0);

        // A press on a disabled button must neither hold it down nor shrink it.
        button->setEnabled(false);
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!button->isDown());
        QCOMPARE(button->look().scale, 1.0);
        QCOMPARE(button->look().opacity, 0.4);
    }

    void ghostButtonHasAHairlineInsideItsCorners()
    {
        QWidget root;
        root.resize(200, 60);
        auto* button = new NimboButton(u"Later"_s, ButtonStyle::ghost, &root);
        button->setGeometry(0, 0, 200, 44);
        const QImage image = grab(*button);
        QCOMPARE(distance(at(image, QPointF(100, 0.5)), nimbo.hairline), 0); // top edge, inside the shape
        QCOMPARE(distance(at(image, QPointF(0.5, 22)), nimbo.hairline), 0);
        QCOMPARE(distance(at(image, QPointF(10, 22)), Qt::black), 0); // clear inside
        // The corner's arc is centred on (15, 15). This point is 14 × √2, about 19.8 points, away
        // from it, so it lies outside the radius of 15.
        QCOMPARE(distance(at(image, QPointF(1, 1)), Qt::black), 0); // outside the 15-point corner
        // Here the distance is 10.6 × √2, about 15 points, which is on the arc. Antialiasing
        // blends the line with its surroundings, hence the tolerance.
        QVERIFY(distance(at(image, QPointF(4.4, 4.4)), nimbo.hairline) < 60); // on the corner's arc
    }

    void themeChangeRecoloursWithoutRebuilding()
    {
        // Filled in by the builders below, which capture these pointers by reference.
        Readout* readout = nullptr;
        NimboButton* filled = nullptr;
        CenteredScreen screen(
            [&] {
                readout = new Readout(u"Ready"_s);
                return readout;
            },
            [&](QHBoxLayout* row) {
                filled = new NimboButton(u"Go"_s, ButtonStyle::filled);
                row->addWidget(filled);
                row->addWidget(new NimboButton(u"Later"_s, ButtonStyle::ghost));
            });
        screen.resize(600, 400);
        screen.show();
        QCOMPARE(ButtonCountKey::of(&screen), 2);

        // Renders afresh on each call, so the colours come from what is painted now. The button is
        // sampled 4 points from its left edge at half height, clear of the rounded corners and the
        // label.
        auto samples = [&] {
            const QImage image = grab(screen);
            const QPoint buttonPoint = filled->mapTo(&screen, QPoint(4, filled->height() / 2));
            return std::pair { at(image, QPointF(2, 2)), at(image, QPointF(buttonPoint)) };
        };
        auto [canvas, button] = samples();
        QCOMPARE(canvas, nimbo.canvas);
        QCOMPARE(button, nimbo.accent);
        QCOMPARE(readout->color(), nimbo.textMuted);
        QCOMPARE(screen.palette().color(QPalette::WindowText), nimbo.text);

        // Set on the screen alone; the readout and button inside must follow. The pointers from
        // before the change are used again afterwards, so the widgets have to be the same ones.
        Theme::set(&screen, Theme { Palette::ember });
        std::tie(canvas, button) = samples();
        QCOMPARE(canvas, ember.canvas);
        QCOMPARE(button, ember.accent);
        QCOMPARE(readout->color(), ember.textMuted);
        QCOMPARE(screen.palette().color(QPalette::WindowText), ember.text);
    }

    void buttonCountAddsUp()
    {
        QWidget none;
        new Readout(u"x"_s, &none);
        QCOMPARE(ButtonCountKey::of(&none), 0);
        QWidget two;
        new NimboButton(u"a"_s, ButtonStyle::filled, &two);
        // The second button sits one level deeper, so the count has to cover all descendants, not
        // just direct children.
        auto* nested = new QWidget(&two);
        new NimboButton(u"b"_s, ButtonStyle::ghost, nested);
        QCOMPARE(ButtonCountKey::of(&two), 2);
    }

    void centredScreenLimitsContentAndKeepsActionsOffTheEdge()
    {
        QWidget* content = nullptr;
        QWidget* actions = nullptr;
        CenteredScreen screen(
            [&] {
                content = new QWidget;
                content->setMinimumHeight(100);
                // The content takes all the width it is offered, so the 560 measured below is the
                // screen's limit and not the content's own preference.
                content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                return content;
            },
            [&](QHBoxLayout* row) { row->addWidget(new NimboButton(u"Continue"_s)); });
        actions = screen.actionsRow();
        screen.resize(1200, 800);
        screen.show();
        QCOMPARE(content->width(), 560);
        QCOMPARE(content->x(), (1200 - 560) / 2);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge:
        // 760 in a window 800 high.
        QCOMPARE(actions->geometry().bottom() + 1, 800 - 40);
        // The centre is rounded to whole points, so it may be off by one.
        QVERIFY(qAbs(actions->geometry().center().x() - 600) <= 1);
        // In a narrow window the content keeps the 24-point gutters.
        screen.resize(400, 800);
        // Lets pending layout events run before the width is read.
        QTest::qWait(0);
        // 352 points, less than the 560 limit, so here the gutters decide the width.
        QCOMPARE(content->width(), 400 - 2 * 24);
    }

    void riseStaggersItsEntrances_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("blur");
        // Each index adds a delay of 0.12 s and the full entrance lasts 0.8 s, so the third view
        // is done at 0.24 + 0.8 = 1.04 s. With reduced motion the delay stays, the fade takes 0.2
        // s, and offset and blur are zero throughout: the second view is done at 0.12 + 0.2 = 0.32
        // s.
        QTest::newRow("first, hidden at start") << 0 << false << 0.0 << 0.0 << 28.0 << 10.0;
        QTest::newRow("first, done") << 0 << false << 0.8 << 1.0 << 0.0 << 0.0;
        QTest::newRow("second waits") << 1 << false << 0.12 << 0.0 << 28.0 << 10.0;
        QTest::newRow("third waits") << 2 << false << 0.24 << 0.0 << 28.0 << 10.0;
        QTest::newRow("third done") << 2 << false << 1.04 << 1.0 << 0.0 << 0.0;
        QTest::newRow("reduced: fade only") << 0 << true << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("reduced: done in 0.2 s") << 1 << true << 0.32 << 1.0 << 0.0 << 0.0;
        QTest::newRow("reduced: same delay") << 2 << true << 0.24 << 0.0 << 0.0 << 0.0;
    }
    void riseStaggersItsEntrances()
    {
        QFETCH(int, index);
        QFETCH(bool, reduce);
        QFETCH(double, elapsed);
        QFETCH(double, opacity);
        QFETCH(double, offset);
        QFETCH(double, blur);
        // The tiny addition keeps rounding in sums such as 0.24 + 0.8 from leaving the time just
        // short of the end. The tolerances below are wide enough to absorb it.
        const Rise::Values v = Rise::at(elapsed + 1e-9, index, reduce);
        QVERIFY(qAbs(v.opacity - opacity) < 1e-6);
        QVERIFY(qAbs(v.offsetY - offset) < 1e-6);
        QVERIFY(qAbs(v.blurRadius - blur) < 1e-6);
        // Half way through, the view is on its way.
        const Rise::Values mid = Rise::at(Rise::delay(index) + Rise::duration(reduce) / 2, index, reduce);
        // Opacity is past one half at half time, so the curve moves faster at its start than a
        // linear one would.
        QVERIFY(mid.opacity > 0.5 && mid.opacity < 1);
        QCOMPARE(mid.offsetY > 0, !reduce);
    }

    void riseHappensOnce()
    {
        ManualClock clock;
        QWidget root;
        root.resize(100, 100);
        auto* child = new Readout(u"hello"_s, &root);
        child->setGeometry(10, 10, 80, 20);
        // Index 1 gives the entrance a delay of 0.12 s.
        Rise* effect = rise(child, 1);
        // The clock and motion setting are replaced before the view is shown, so the entrance
        // never depends on real time or the system's preference.
        effect->setClock(clock.clock());
        effect->setReduceMotion(false);
        QVERIFY(!effect->started());
        QCOMPARE(effect->current().opacity, 0.0);
        QVERIFY(!Rise::playing(&root));
        root.show();
        // The entrance starts with the first frame the view is drawn in, which shows none of it.
        QVERIFY(!effect->started());
        // A visible view whose entrance is still to start already counts as playing.
        QVERIFY(Rise::playing(&root));
        // Counts clearly bright pixels within the child's rectangle, which covers x from 20 to 179
        // and y from 20 to 59 in the image.
        const auto lit = [](const QImage& image) {
            int count = 0;
            for (int y = 10 * 2; y < 30 * 2; ++y)
                for (int x = 10 * 2; x < 90 * 2; ++x)
                    count += distance(image.pixelColor(x, y), Qt::black) > 100;
            return count;
        };
        // This grab is the first drawing, so it also starts the entrance at the clock's current
        // time.
        QCOMPARE(lit(grab(root)), 0);
        QVERIFY(effect->started());
        // The delay plus half the duration, which puts the view midway.
        clock.now = clock.now + 0.12 + 0.4;
        QVERIFY(effect->current().opacity > 0.5);
        QVERIFY(effect->current().offsetY > 0);
        QVERIFY(Rise::playing(&root));
        // Now 1.52 s after the start, well past the end at 0.92 s. A default Values is the settled
        // state.
        clock.now = clock.now + 1;
        QVERIFY(effect->current() == Rise::Values {});
        QVERIFY(!Rise::playing(&root));
        // Settled, the view paints without the effect.
        effect->tick();
        QVERIFY(!effect->isEnabled());
        // Hiding and showing again must not replay the entrance.
        child->hide();
        child->show();
        QVERIFY(effect->current() == Rise::Values {});
        // Drawn through the effect, the settled view looks as it would without one.
        QVERIFY(lit(grab(root)) > 20);
    }

    void riseFirstFrameIsTransparentOnAMovingClock()
    {
        // A busy machine's clock moves between two reads of it: the first frame of the
        // first view is still the start of its entrance.
        Date now { 700000000 };
        QWidget root;
        root.resize(100, 100);
        auto* child = new Readout(u"hello"_s, &root);
        child->setGeometry(10, 10, 80, 20);
        Rise* effect = rise(child, 0);
        // Every read moves the clock on by 0.4 s, half the duration. If the start came from one
        // read and the elapsed time from another, the first frame would be over half opaque. Index
        // 0 has no delay that could hide this.
        effect->setClock([&now] { return now = now + 0.4; });
        effect->setReduceMotion(false);
        root.show();
        const QImage first = grab(root);
        QVERIFY(effect->started());
        // Exact black everywhere, since even a faint trace of the text would mean that the
        // entrance had already advanced.
        for (int y = 0; y < first.height(); ++y)
            for (int x = 0; x < first.width(); ++x)
                QCOMPARE(first.pixelColor(x, y), QColor(Qt::black));
    }
};

// Widgets need a QApplication, which this macro creates when the widgets module is in use.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
