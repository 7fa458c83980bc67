#include "Design/Palette.h"
#include "Design/Theme.h"
#include "NimboRing/NimboRing.h"
#include "NimboRing/RingAnimator.h"
#include "NimboRing/RingPainter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include "Pixels.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr double dpr = 2;
const PaletteColors& nimbo = colors(Palette::nimbo);

// A ring of 100 points with 8-point strokes in a 140-point canvas at a fixed pixel ratio.
const QRectF ringBounds(20, 20, 100, 100);

QImage paintRing(const RingFrame& frame, const PaletteColors& c = nimbo)
{
    QImage image(QSize(140, 140) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(c.canvas);
    QPainter p(&image);
    RingPainter::paint(p, ringBounds, 8, frame, c);
    return image;
}

QColor at(const QImage& image, QPointF point)
{
    return image.pixelColor((point * dpr).toPoint());
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({ std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

RingFrame frameAt(Mood mood, double level)
{
    return RingMotion::still(mood, level);
}

struct ManualClock {
    Date now { 800000000 };
    Clock clock()
    {
        return [this] { return now; };
    }
};
} // namespace

class TestRing : public QObject {
    Q_OBJECT

private slots:
    void geometryIsTheInscribedCircle()
    {
        const RingGeometry g = RingGeometry::make(QRectF(0, 0, 200, 100), 9, 0.5);
        QCOMPARE(g.square, QRectF(50, 0, 100, 100));
        QCOMPARE(g.radius(), 50.0);
        QCOMPARE(g.pointAt(0), QPointF(100, 0));
        QVERIFY((g.pointAt(0.25) - QPointF(150, 50)).manhattanLength() < 1e-9);
        QVERIFY((g.pointAt(0.5) - QPointF(100, 100)).manhattanLength() < 1e-9);
        QCOMPARE(g.glowRadius(), 1.6 * 9);
        // The arc runs clockwise from the top: its first point is the top, and it passes the right side.
        const QPainterPath arc = g.arcPath();
        QVERIFY((arc.pointAtPercent(0) - QPointF(100, 0)).manhattanLength() < 1e-6);
        QVERIFY((arc.pointAtPercent(1) - QPointF(100, 100)).manhattanLength() < 1e-6);
        QVERIFY(arc.pointAtPercent(0.5).x() > 140);
    }

    void trimClampsTheLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("trim");
        QTest::newRow("empty shows a dot") << 0.0 << 0.002;
        QTest::newRow("negative") << -0.5 << 0.002;
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("full") << 1.0 << 1.0;
        QTest::newRow("over full") << 1.2 << 1.0;
        QTest::newRow("not a number") << std::nan("") << 0.002;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0.002;
    }
    void trimClampsTheLevel()
    {
        QFETCH(double, level);
        QFETCH(double, trim);
        QCOMPARE(RingGeometry::trimFor(level), trim);
    }

    void moodShowsInGlowOpacityAndBreathing_data()
    {
        QTest::addColumn<Mood>("mood");
        QTest::addColumn<bool>("breathes");
        QTest::addColumn<double>("glowAtRest");
        QTest::addColumn<double>("sleep");
        QTest::addColumn<double>("period");
        QTest::newRow("asleep") << Mood::asleep << false << 0.0 << 1.0 << 4.0;
        QTest::newRow("parked") << Mood::parked << false << 0.2 << 0.0 << 4.0;
        QTest::newRow("driving") << Mood::driving << false << 0.2 << 0.0 << 4.0;
        QTest::newRow("charging") << Mood::charging << true << 0.7 << 0.0 << 4.0;
        QTest::newRow("alert") << Mood::alert << true << 0.7 << 0.0 << 1.6;
    }
    void moodShowsInGlowOpacityAndBreathing()
    {
        QFETCH(Mood, mood);
        QFETCH(bool, breathes);
        QFETCH(double, glowAtRest);
        QFETCH(double, sleep);
        QFETCH(double, period);
        QCOMPARE(RingMotion::breathes(mood, false), breathes);
        QCOMPARE(RingMotion::breathes(mood, true), false);
        QVERIFY(qAbs(RingMotion::still(mood, 0.5).glowOpacity - glowAtRest) < 1e-12);
        QCOMPARE(RingMotion::sleep(mood), sleep);
        QCOMPARE(RingMotion::still(mood, 0.5).scale, 1.0);
        if (breathes)
            QCOMPARE(RingMotion::breathePeriod(mood), period);
    }

    void breathingFollowsAbsoluteTime_data()
    {
        QTest::addColumn<double>("fractionOfPeriod");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("chargingGlow");
        QTest::newRow("start") << 0.0 << 0.5 << 1.0 << 0.475;
        QTest::newRow("quarter") << 0.25 << 1.0 << 1.03 << 0.7;
        QTest::newRow("half") << 0.5 << 0.5 << 1.0 << 0.475;
        QTest::newRow("three quarters") << 0.75 << 0.0 << 0.97 << 0.25;
    }
    void breathingFollowsAbsoluteTime()
    {
        QFETCH(double, fractionOfPeriod);
        QFETCH(double, phase);
        QFETCH(double, scale);
        QFETCH(double, chargingGlow);
        for (double period : { 4.0, 1.6 }) {
            // Many whole periods after the reference date, as a real clock reads.
            const Date t { period * (200000000 + fractionOfPeriod) };
            const double b = RingMotion::phase(t, period);
            QVERIFY2(qAbs(b - phase) < 1e-6, qPrintable(QString::number(b)));
            QVERIFY(qAbs(RingMotion::breathingScale(b) - scale) < 1e-6);
            QVERIFY(qAbs(RingMotion::glowOpacity(Mood::charging, b) - chargingGlow) < 1e-6);
        }
        // The alert ring breathes faster: at 0.4 s it is at the top of its 1.6 s cycle.
        RingAnimator alert(Mood::alert, 0.5, 0);
        QVERIFY(qAbs(alert.frame(Date { 1.6 * 1000 + 0.4 }).scale - 1.03) < 1e-6);
        RingAnimator charging(Mood::charging, 0.5, 0);
        QVERIFY(qAbs(charging.frame(Date { 4.0 * 1000 + 1.0 }).scale - 1.03) < 1e-6);
        RingAnimator reduced(Mood::charging, 0.5, 0, true);
        QCOMPARE(reduced.frame(Date { 4.0 * 1000 + 1.0 }).scale, 1.0);
        QVERIFY(qAbs(reduced.frame(Date { 4.0 * 1000 + 1.0 }).glowOpacity - 0.7) < 1e-12);
    }

    void pulsePlaysOnEveryChange_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("opacity");
        QTest::newRow("start") << false << 0.0 << 1.0 << 0.9;
        QTest::newRow("end") << false << 0.9 << 1.18 << 0.0;
        QTest::newRow("after") << false << 2.0 << 1.18 << 0.0;
        QTest::newRow("reduced start") << true << 0.0 << 1.0 << 0.6;
        QTest::newRow("reduced middle has no movement") << true << 0.2 << 1.0 << -1.0;
        QTest::newRow("reduced end") << true << 0.4 << 1.0 << 0.0;
    }
    void pulsePlaysOnEveryChange()
    {
        QFETCH(bool, reduceMotion);
        QFETCH(double, elapsed);
        QFETCH(double, scale);
        QFETCH(double, opacity);
        RingAnimator ring(Mood::parked, 0.5, 3, reduceMotion);
        const Date start { 1000 };
        QCOMPARE(ring.frame(start).pulseOpacity, 0.0); // nothing on first appearance
        ring.setPulse(3, start);
        QCOMPARE(ring.frame(start).pulseOpacity, 0.0); // the same value is no change
        ring.setPulse(4, start);
        const RingFrame f = ring.frame(start + elapsed);
        QVERIFY(qAbs(f.pulseScale - scale) < 1e-9);
        if (opacity >= 0)
            QVERIFY2(qAbs(f.pulseOpacity - opacity) < 1e-9, qPrintable(QString::number(f.pulseOpacity)));
        else
            QVERIFY(f.pulseOpacity > 0 && f.pulseOpacity < 0.6);
        QCOMPARE(ring.isAnimating(start + elapsed), elapsed < (reduceMotion ? 0.4 : 0.9));
    }

    void pulseRestartsWhileRunning()
    {
        RingAnimator ring(Mood::parked, 0.5, 0);
        ring.setPulse(1, Date { 10 });
        QVERIFY(ring.frame(Date { 10.5 }).pulseScale > 1.1);
        ring.setPulse(2, Date { 10.5 });
        QCOMPARE(ring.frame(Date { 10.5 }).pulseScale, 1.0);
        QCOMPARE(ring.frame(Date { 10.5 }).pulseOpacity, 0.9);
        // A reduced pulse after a full one leaves the scale where the last one ended.
        ring.setReduceMotion(true, Date { 20 });
        ring.setPulse(3, Date { 20 });
        QCOMPARE(ring.frame(Date { 20 }).pulseScale, 1.18);
        QCOMPARE(ring.frame(Date { 20 }).pulseOpacity, 0.6);
    }

    void levelFollowsTheBrandSpring()
    {
        RingAnimator ring(Mood::parked, 0.2, 0);
        QCOMPARE(ring.frame(Date { 5 }).level, 0.2);
        QVERIFY(!ring.isAnimating(Date { 5 }));
        ring.setLevel(0.8, Date { 5 });
        QCOMPARE(ring.level(), 0.8);
        QCOMPARE(ring.frame(Date { 5 }).level, 0.2);
        const double mid = ring.frame(Date { 5.1 }).level;
        QVERIFY(mid > 0.3 && mid < 0.75);
        QVERIFY(ring.isAnimating(Date { 5.1 }));
        QCOMPARE(ring.frame(Date { 6 }).level, 0.8);
        QVERIFY(!ring.isAnimating(Date { 6 }));
        // A new target mid-flight starts from where the ring is, not from the old target.
        ring.setLevel(0.1, Date { 7 });
        ring.setLevel(0.9, Date { 7.1 });
        QVERIFY(qAbs(ring.frame(Date { 7.1 }).level - RingAnimator(Mood::parked, 0.8, 0).level()) > 0.2);
    }

    void moodChangeEasesOverSixTenths()
    {
        RingAnimator ring(Mood::asleep, 0.5, 0);
        ring.setMood(Mood::parked, Date { 100 });
        QCOMPARE(ring.frame(Date { 100 }).sleep, 1.0);
        QCOMPARE(ring.frame(Date { 100 }).glowOpacity, 0.0);
        const RingFrame mid = ring.frame(Date { 100.3 });
        QVERIFY(qAbs(mid.sleep - 0.5) < 1e-6); // ease-in-out is half way at half time
        QVERIFY(qAbs(mid.glowOpacity - 0.1) < 1e-6);
        QVERIFY(ring.isAnimating(Date { 100.59 }));
        QCOMPARE(ring.frame(Date { 100.6 }).sleep, 0.0);
        QVERIFY(!ring.isAnimating(Date { 100.6 }));
    }

    void accessibilityLabel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<Mood>("mood");
        QTest::addColumn<QString>("label");
        QTest::newRow("alert") << 0.836 << Mood::alert << u"Battery 83 percent, Needs you"_s;
        QTest::newRow("charging") << 0.8 << Mood::charging << u"Battery 80 percent, Charging"_s;
        QTest::newRow("binary fraction") << 0.29 << Mood::parked << u"Battery 29 percent, Parked"_s;
        QTest::newRow("empty") << 0.0 << Mood::asleep << u"Battery 0 percent, Asleep"_s;
        QTest::newRow("not a number") << std::nan("") << Mood::driving << u"Battery 0 percent, Driving"_s;
    }
    void accessibilityLabel()
    {
        QFETCH(double, level);
        QFETCH(Mood, mood);
        QFETCH(QString, label);
        QCOMPARE(ringAccessibilityLabel(level, mood), label);
        NimboRing ring(mood, level, 0, 8);
        QCOMPARE(ring.accessibleName(), label);
    }

    void levelZeroIsADotAtTheTop()
    {
        const QImage image = paintRing(frameAt(Mood::driving, 0));
        const RingGeometry g = RingGeometry::make(ringBounds, 8, 0);
        QCOMPARE(distance(at(image, g.pointAt(0)), nimbo.accent), 0);
        // The dot is round: as wide as the stroke, no further.
        QVERIFY(distance(at(image, g.pointAt(0) + QPointF(3, 0)), nimbo.accent) < 8);
        // A quarter turn on there is only the track.
        QCOMPARE(distance(at(image, g.pointAt(0.25)), nimbo.hairline), 0);
        QCOMPARE(distance(at(image, g.pointAt(0.75)), nimbo.hairline), 0);
        // Inside the ring is canvas.
        QCOMPARE(distance(at(image, g.center()), nimbo.canvas), 0);
    }

    void arcEndsAtTheLevel()
    {
        const QImage image = paintRing(frameAt(Mood::parked, 0.5));
        const RingGeometry g = RingGeometry::make(ringBounds, 8, 0.5);
        for (double f : { 0.05, 0.25, 0.45 })
            QCOMPARE(distance(at(image, g.pointAt(f)), nimbo.accent), 0);
        for (double f : { 0.58, 0.75, 0.92 })
            QVERIFY2(distance(at(image, g.pointAt(f)), nimbo.hairline) <= 3, qPrintable(QString::number(f)));
    }

    void overFullLevelIsTheWholeCircle()
    {
        const QImage image = paintRing(frameAt(Mood::parked, 1.2));
        const RingGeometry g = RingGeometry::make(ringBounds, 8, 1.2);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(distance(at(image, g.pointAt(i / 16.0)), nimbo.accent), 0);
    }

    // Every mood's arc reads against the canvas of either palette; asleep it is the muted
    // text colour, not the accent faded towards the canvas.
    void arcReadsOnTheCanvas_data()
    {
        QTest::addColumn<Palette>("palette");
        QTest::addColumn<Mood>("mood");
        for (const Palette palette : { Palette::nimbo, Palette::ember })
            for (const Mood mood : { Mood::asleep, Mood::parked, Mood::driving, Mood::charging, Mood::alert })
                QTest::addRow("%s %s", std::string(rawValue(palette)).c_str(), std::string(rawValue(mood)).c_str())
                    << palette << mood;
    }
    void arcReadsOnTheCanvas()
    {
        QFETCH(Palette, palette);
        QFETCH(Mood, mood);
        const PaletteColors& c = colors(palette);
        const QImage image = paintRing(frameAt(mood, 0.5), c);
        const RingGeometry g = RingGeometry::make(ringBounds, 8, 0.5);
        for (const double f : { 0.1, 0.25, 0.4 }) {
            const QColor arc = at(image, g.pointAt(f));
            QVERIFY2(TestSupport::contrast(arc, c.canvas) >= 3,
                qPrintable(QStringLiteral("%1 on %2: %3")
                               .arg(arc.name(), c.canvas.name())
                               .arg(TestSupport::contrast(arc, c.canvas))));
            if (mood == Mood::asleep)
                QVERIFY(distance(arc, c.textMuted) <= 1);
        }
        // The track past the arc's end stays the hairline.
        QVERIFY(distance(at(image, g.pointAt(0.75)), c.hairline) <= 1);
    }

    void glowReachesBeyondTheStroke()
    {
        const RingGeometry g = RingGeometry::make(ringBounds, 8, 1);
        const QPointF outside = g.pointAt(0.25) + QPointF(8, 0); // 4 points beyond the stroke's edge
        const QColor charging = at(paintRing(frameAt(Mood::charging, 1)), outside);
        const QColor parked = at(paintRing(frameAt(Mood::parked, 1)), outside);
        const QColor asleep = at(paintRing(frameAt(Mood::asleep, 1)), outside);
        QCOMPARE(distance(asleep, nimbo.canvas), 0);
        QVERIFY(parked.red() > nimbo.canvas.red() + 5);
        QVERIFY(charging.red() > parked.red() + 10); // 0.70 against 0.2
    }

    void pulseDrawsAnOuterCircle()
    {
        RingFrame f = frameAt(Mood::asleep, 0.5);
        f.pulseScale = 1.18;
        f.pulseOpacity = 1;
        const RingGeometry g = RingGeometry::make(ringBounds, 8, 0.5);
        const QPointF onPulse = g.center() + QPointF(0, g.radius() * 1.18);
        QCOMPARE(distance(at(paintRing(f), onPulse), nimbo.accent), 0);
        f.pulseOpacity = 0;
        QCOMPARE(distance(at(paintRing(f), onPulse), nimbo.canvas), 0);
    }

    void widgetReadsTheThemeOfItsTree()
    {
        QWidget root;
        root.resize(200, 200);
        auto* ring = new NimboRing(Mood::parked, 0.5, 0, 8, &root);
        ring->setGeometry(0, 0, 200, 200);
        // The circle sits in the contents rectangle; the margins hold the stroke and the glow.
        QCOMPARE(ring->contentsMargins().left(), NimboRing::overflow(8));
        const RingGeometry g = RingGeometry::make(QRectF(ring->contentsRect()), 8, 0.5);
        QCOMPARE(g.radius(), 100.0 - NimboRing::overflow(8));
        auto colourAt = [&](double fraction) {
            QImage image(QSize(200, 200) * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::black);
            ring->render(&image, {}, {}, QWidget::DrawChildren);
            return at(image, g.pointAt(fraction));
        };
        QCOMPARE(distance(colourAt(0.25), nimbo.accent), 0);
        QCOMPARE(distance(colourAt(0.75), nimbo.hairline), 0);
        Theme::set(&root, Theme { Palette::ember });
        QCOMPARE(distance(colourAt(0.25), colors(Palette::ember).accent), 0);
        QCOMPARE(distance(colourAt(0.75), colors(Palette::ember).hairline), 0);
    }

    void clockRunsOnlyWhileSomethingMoves()
    {
        ManualClock clock;
        NimboRing ring(Mood::parked, 0.5, 0, 8);
        ring.setReduceMotion(false);
        ring.setClock(clock.clock());
        QVERIFY(!ring.isTicking());
        QVERIFY(1000.0 / NimboRing::tickIntervalMs <= 30);

        ring.setMood(Mood::charging);
        QVERIFY(ring.isTicking());
        clock.now = clock.now + 60;
        ring.tick();
        QVERIFY(ring.isTicking()); // breathing never settles

        ring.setReduceMotion(true);
        clock.now = clock.now + 0.6;
        ring.tick();
        QVERIFY(!ring.isTicking());
        QCOMPARE(ring.currentFrame().scale, 1.0);
        QVERIFY(qAbs(ring.currentFrame().glowOpacity - 0.7) < 1e-12);

        ring.setReduceMotion(false);
        ring.setMood(Mood::asleep);
        clock.now = clock.now + 0.59;
        ring.tick();
        QVERIFY(ring.isTicking()); // still easing out of the breathing
        clock.now = clock.now + 0.01;
        ring.tick();
        QVERIFY(!ring.isTicking());

        ring.setPulse(1);
        QVERIFY(ring.isTicking());
        clock.now = clock.now + 0.9;
        ring.tick();
        QVERIFY(!ring.isTicking());

        ring.setLevel(0.9);
        QVERIFY(ring.isTicking());
        clock.now = clock.now + 1;
        ring.tick();
        QVERIFY(!ring.isTicking());
        QCOMPARE(ring.currentFrame().level, 0.9);
        QCOMPARE(ring.accessibleName(), u"Battery 90 percent, Asleep"_s);
    }
};

QTEST_MAIN(TestRing)
#include "tst_ring.moc"
