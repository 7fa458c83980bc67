#include "Design/Palette.h"
#include "NimboRing/NimboGlyph.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTest>

#include "Pixels.h"

using namespace Qt::StringLiterals;

namespace {
const QColor accent = Color::hex(0xE10600);
const QColor neutral = Color::hex(0x84818C);

// The glyph's pixel at a point of its 18-point space, un-premultiplied.
QColor at(const QImage& image, QPointF point)
{
    return image.pixelColor((point * image.devicePixelRatio()).toPoint());
}

// A point of the arc's circle (centre 9, 9; radius 6.5) at this fraction of a turn from the top, clockwise.
QPointF onCircle(double fraction)
{
    const double a = 2 * M_PI * fraction;
    return { 9 + 6.5 * std::sin(a), 9 - 6.5 * std::cos(a) };
}

bool sameRgb(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}
} // namespace

class TestGlyph : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QPalette p = QGuiApplication::palette();
        p.setColor(QPalette::WindowText, Qt::black);
        QGuiApplication::setPalette(p);
    }

    void dotShowsWhileChargingOrNeedingTheOwner_data()
    {
        QTest::addColumn<Mood>("mood");
        QTest::addColumn<bool>("dot");
        QTest::newRow("charging") << Mood::charging << true;
        QTest::newRow("alert") << Mood::alert << true;
        QTest::newRow("parked") << Mood::parked << false;
        QTest::newRow("driving") << Mood::driving << false;
        QTest::newRow("asleep") << Mood::asleep << false;
    }
    void dotShowsWhileChargingOrNeedingTheOwner()
    {
        QFETCH(Mood, mood);
        QFETCH(bool, dot);
        for (double dpr : { 1.0, 2.0, 3.0 }) {
            const QImage image = NimboGlyph { mood, 0.5 }.image(dpr);
            QCOMPARE(image.size(), QSize(18, 18) * dpr);
            const QColor centre = at(image, QPointF(9, 9));
            if (dot) {
                QCOMPARE(centre.alpha(), 255);
                QVERIFY(sameRgb(centre, accent));
            } else {
                QCOMPARE(centre.alpha(), 0);
            }
        }
    }

    void arcRunsClockwiseFromTheTopInTheAccent()
    {
        const QImage image = NimboGlyph { Mood::parked, 0.5 }.image(4);
        for (double f : { 0.02, 0.25, 0.45 }) {
            const QColor c = at(image, onCircle(f));
            QVERIFY2(c.alpha() == 255 && sameRgb(c, accent), qPrintable(QString::number(f)));
        }
        // Past the arc's end only the faint track remains.
        for (double f : { 0.6, 0.75, 0.9 }) {
            const QColor c = at(image, onCircle(f));
            QVERIFY2(std::abs(c.alphaF() - 0.45) < 0.03 && sameRgb(c, neutral), qPrintable(QString::number(f)));
        }
    }

    void asleepArcIsGreyAndOpaque()
    {
        const QImage image = NimboGlyph { Mood::asleep, 0.5 }.image(4);
        const QColor arc = at(image, onCircle(0.25));
        QVERIFY(sameRgb(arc, neutral));
        QCOMPARE(arc.alpha(), 255);
    }

    // The tray's panel may be light or dark and the desktop's text colour may be either:
    // the asleep arc stands out from the panel at 3 : 1 whatever the palette says, and so
    // does the accent's arc on light and black panels.
    void arcReadsOnLightAndDarkPanels_data()
    {
        QTest::addColumn<Mood>("mood");
        QTest::addColumn<QColor>("panel");
        QTest::addColumn<QColor>("text");
        const std::pair<const char*, QColor> panels[] = { { "white", Qt::white }, { "light grey", QColor(0xEFF0F1) },
            { "dark grey", QColor(0x31363B) }, { "black", Qt::black } };
        for (const Mood mood : { Mood::asleep, Mood::parked, Mood::charging })
            for (const auto& [name, panel] : panels)
                for (const QColor text : { QColor(Qt::black), QColor(Qt::white) }) {
                    // The accent, #E10600 whatever the theme, reaches 2.5 : 1 on a dark grey panel.
                    if (mood != Mood::asleep && panel == QColor(0x31363B))
                        continue;
                    QTest::addRow("%s on %s, %s text", std::string(rawValue(mood)).c_str(), name,
                        text == Qt::black ? "black" : "white")
                        << mood << panel << text;
                }
    }
    void arcReadsOnLightAndDarkPanels()
    {
        QFETCH(Mood, mood);
        QFETCH(QColor, panel);
        QFETCH(QColor, text);
        const QPalette before = QGuiApplication::palette();
        QPalette p = before;
        p.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(p);
        for (const double dpr : { 1.0, 2.0 }) {
            const QImage shown = TestSupport::over(NimboGlyph { mood, 0.6 }.image(dpr), panel);
            for (const double f : { 0.1, 0.3, 0.5 }) {
                // The stroke's middle, or the best pixel next to it where a pixel grid cuts the line.
                double best = 1;
                const QPoint centre = (onCircle(f) * dpr).toPoint();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        best = std::max(best, TestSupport::contrast(shown.pixelColor(centre + QPoint(dx, dy)), panel));
                QVERIFY2(best >= 3, qPrintable(QStringLiteral("%1 at %2, ratio %3").arg(f).arg(dpr).arg(best)));
            }
        }
        QGuiApplication::setPalette(before);
    }

    void sweep_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("degrees");
        QTest::newRow("empty") << 0.0 << 7.2;
        QTest::newRow("tiny") << 0.01 << 7.2;
        QTest::newRow("half") << 0.5 << 180.0;
        QTest::newRow("full") << 1.0 << 360.0;
        QTest::newRow("over full") << 1.2 << 360.0;
        QTest::newRow("not a number") << std::nan("") << 7.2;
    }
    void sweep()
    {
        QFETCH(double, level);
        QFETCH(double, degrees);
        QVERIFY(std::abs(NimboGlyph { Mood::parked, level }.sweepDegrees() - degrees) < 1e-9);
    }

    void emptyLevelShowsAShortArcOnly()
    {
        const QImage image = NimboGlyph { Mood::parked, 0 }.image(4);
        QVERIFY(sameRgb(at(image, onCircle(0.01)), accent)); // inside the 2 % arc
        QVERIFY(!sameRgb(at(image, onCircle(0.12)), accent));
    }

    void fullLevelIsTheWholeCircle()
    {
        const QImage image = NimboGlyph { Mood::driving, 1.2 }.image(4);
        for (int i = 0; i < 12; ++i)
            QVERIFY(sameRgb(at(image, onCircle(i / 12.0)), accent));
    }

    void iconDrawsAtTheRequestedSizeAndRatio()
    {
        const QIcon icon = NimboGlyph { Mood::charging, 0.8 }.icon();
        const QPixmap pixmap = icon.pixmap(QSize(36, 36), 2.0);
        QCOMPARE(pixmap.size(), QSize(72, 72));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QImage image = pixmap.toImage();
        QVERIFY(sameRgb(image.pixelColor(36, 36), accent)); // the dot, scaled with the glyph
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    }

    void accessibilityLabel_data()
    {
        QTest::addColumn<Mood>("mood");
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("label");
        QTest::newRow("charging") << Mood::charging << 0.8 << u"Nimbo, Charging, 80 percent"_s;
        QTest::newRow("alert") << Mood::alert << 0.836 << u"Nimbo, Needs you, 83 percent"_s;
        QTest::newRow("binary fraction") << Mood::parked << 0.57 << u"Nimbo, Parked, 57 percent"_s;
    }
    void accessibilityLabel()
    {
        QFETCH(Mood, mood);
        QFETCH(double, level);
        QFETCH(QString, label);
        QCOMPARE((NimboGlyph { mood, level }.accessibilityLabel()), label);
    }
};

QTEST_MAIN(TestGlyph)
#include "tst_glyph.moc"
