#include "NimboWidget/NimboWidgetView.h"
#include "NimboWidget/SnapshotWatcher.h"

#include "Design/Type.h"
#include "Foundation/SettingsStore.h"
#include "NimboRing/RingGeometry.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace NimboWidget;
using namespace Qt::StringLiterals;

namespace {
constexpr double dpr = 2;
const PaletteColors& c = colors(Palette::nimbo);
const Date now { 800000000 };

WidgetSnapshot snapshot(Mood mood, std::optional<double> soc = 83.6)
{
    return { soc, 241.7, mood, true, u"Red Car"_s, now - 300 };
}

NimboWidgetView view(Family family, const WidgetSnapshot& s)
{
    return NimboWidgetView(family, Entry { now, s }, c, now);
}

QColor at(const QImage& image, QPointF p)
{
    return image.pixelColor((p * dpr).toPoint());
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({ std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

// Pixels of the box within a few levels of this colour.
int count(const QImage& image, const QRectF& box, const QColor& colour, int tolerance = 12)
{
    const QRect r = QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect() & image.rect();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += distance(image.pixelColor(x, y), colour) <= tolerance;
    return n;
}

QStringList texts(const WidgetLayout& l)
{
    QStringList out;
    for (const PlacedText& t : l.details)
        out << t.text;
    return out;
}
} // namespace

class TestWidgetView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { registerWidgetFonts(); }

    void smallShowsOnlyTheRingBlock()
    {
        const WidgetLayout l = view(Family::small, snapshot(Mood::parked)).layout();
        QCOMPARE(l.size, QSizeF(170, 170));
        QCOMPARE(l.content, QRectF(16, 16, 138, 138));
        QCOMPARE(l.ringBlock, l.content);
        QCOMPARE(l.lineWidth, 8.0);
        QCOMPARE(l.number.text, u"83"_s);
        QCOMPARE(l.number.font.pixelSize(), 46);
        QCOMPARE(l.number.font.family(), FontFamily::number);
        QCOMPARE(l.moodLine.text, u"PARKED"_s);
        QCOMPARE(l.moodLine.font.pixelSize(), 9);
        QCOMPARE(l.moodLine.font.family(), FontFamily::mono);
        QVERIFY(qAbs(l.moodLine.font.letterSpacing() - 0.54) < 0.02);
        QCOMPARE(l.moodLine.colour, c.textMuted);
        QVERIFY(l.details.empty());
        QVERIFY(l.detailColumn.isEmpty());
        // Number over mood line, the pair centred on the ring.
        QCOMPARE(l.number.box.bottom(), l.moodLine.box.top());
        QVERIFY(qAbs((l.number.box.top() + l.moodLine.box.bottom()) / 2 - l.ringBlock.center().y()) < 1e-9);
        QVERIFY(qAbs(l.number.box.center().x() - l.ringBlock.center().x()) < 1e-9);
    }

    void mediumAddsTheDetailColumn()
    {
        const WidgetLayout l = view(Family::medium, snapshot(Mood::parked)).layout();
        QCOMPARE(l.size, QSizeF(364, 170));
        QCOMPARE(l.lineWidth, 9.0);
        QCOMPARE(l.number.font.pixelSize(), 52);
        QCOMPARE(l.ringBlock, QRectF(16, 16, 128, 138));
        QCOMPARE(l.detailColumn.left(), 16 + 128 + 16.0);
        QCOMPARE(texts(l), (QStringList { u"Red Car"_s, u"241 MI RANGE"_s, u"LOCKED"_s, u"READ 5 MINUTES AGO"_s }));
        QCOMPARE(l.details[0].font.family(), FontFamily::display);
        QCOMPARE(l.details[0].font.pixelSize(), 22);
        QCOMPARE(l.details[0].colour, c.text);
        for (std::size_t i = 1; i < l.details.size(); ++i) {
            QCOMPARE(l.details[i].font.family(), FontFamily::mono);
            QCOMPARE(l.details[i].colour, c.textMuted);
            QCOMPARE(l.details[i].box.left(), l.detailColumn.left());
            QCOMPARE(l.details[i].box.top(), l.details[i - 1].box.bottom() + 6);
        }
        QVERIFY(qAbs(l.detailColumn.center().y() - 85) < 1e-9);
        QVERIFY(l.detailColumn.right() <= 364 - 16);
    }

    void unlockedIsAccented()
    {
        WidgetSnapshot s = snapshot(Mood::driving);
        s.locked = false;
        const WidgetLayout l = view(Family::medium, s).layout();
        QCOMPARE(l.details[2].text, u"UNLOCKED"_s);
        QCOMPARE(l.details[2].colour, c.accent);
    }

    void ringBlockDrawsRingNumberAndMoodLine_data()
    {
        QTest::addColumn<Family>("family");
        QTest::newRow("small") << Family::small;
        QTest::newRow("medium") << Family::medium;
    }
    void ringBlockDrawsRingNumberAndMoodLine()
    {
        QFETCH(Family, family);
        const NimboWidgetView v = view(family, snapshot(Mood::charging, 50));
        const WidgetLayout l = v.layout();
        const QImage image = v.render(dpr);
        QCOMPARE(image.size(), (NimboWidgetView::familySize(family) * dpr).toSize());
        QCOMPARE(at(image, QPointF(2, 2)), c.canvas);
        const RingGeometry g = RingGeometry::make(l.ring, l.lineWidth, 0.5);
        QCOMPARE(distance(at(image, g.pointAt(0.02)), c.accent), 0); // the arc starts at the top
        QCOMPARE(distance(at(image, g.pointAt(0.25)), c.accent), 0);
        QVERIFY(distance(at(image, g.pointAt(0.75)), c.hairline) < 40); // the track, under the glow
        QVERIFY(count(image, l.number.box, c.text) > 100); // white digits
        QVERIFY(count(image, l.moodLine.box, c.textMuted, 30) > 10);
        QCOMPARE(count(image, l.moodLine.box, c.accent, 30), 0);
        if (family == Family::medium) {
            QVERIFY(count(image, l.details[0].box, c.text) > 50);
            QVERIFY(count(image, l.details[1].box, c.textMuted, 30) > 10);
        } else {
            QCOMPARE(count(image, QRectF(0, 0, 6, 6), c.canvas, 0), int(6 * 6 * dpr * dpr)); // beyond the glow
        }
        // Later paints copy the kept ring and number: the same picture.
        QCOMPARE(view(family, snapshot(Mood::charging, 50)).render(dpr), image);
    }

    void alertMoodLineIsInTheAccent()
    {
        const NimboWidgetView v = view(Family::small, snapshot(Mood::alert));
        const WidgetLayout l = v.layout();
        QCOMPARE(l.moodLine.text, u"NEEDS YOU"_s);
        QCOMPARE(l.moodLine.colour, c.accent);
        const QImage image = v.render(dpr);
        QVERIFY(count(image, l.moodLine.box, c.accent, 30) > 10);
        QCOMPARE(count(image, l.moodLine.box, c.textMuted, 30), 0);
    }

    void emptySnapshot()
    {
        const NimboWidgetView medium = view(Family::medium, WidgetSnapshot::empty());
        const WidgetLayout l = medium.layout();
        QCOMPARE(l.number.text, u"\u2014"_s);
        QCOMPARE(l.moodLine.text, u"ASLEEP"_s);
        QCOMPARE(texts(l), (QStringList { u"Nimbo"_s, u"NO READING YET"_s }));
        const QImage image = medium.render(dpr);
        // An empty ring: the dot at the top, in the muted grey of a sleeping ring.
        const RingGeometry g = RingGeometry::make(l.ring, l.lineWidth, 0);
        const QColor dot = at(image, g.pointAt(0));
        QVERIFY2(qAbs(dot.red() - c.textMuted.red()) <= 2 && qAbs(dot.blue() - c.textMuted.blue()) <= 2,
            qPrintable(dot.name()));
        QVERIFY(count(image, l.details[0].box, c.text) > 30);
        QVERIFY(count(image, l.details[1].box, c.textMuted, 30) > 10);
        QVERIFY(count(image, l.number.box, c.text, 30) > 20); // the dash
    }

    void watcherFollowsReplacedSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"shared/suite.conf"_s);
        SnapshotWatcher watcher(path);
        QSignalSpy spy(&watcher, &SnapshotWatcher::changed);

        FileSettingsStore store(path); // writes through a temporary file and a rename
        snapshot(Mood::parked).save(store);
        QVERIFY(spy.wait(5000));
        QVERIFY(watcher.isWatchingFile());

        snapshot(Mood::charging).save(store);
        QVERIFY(spy.wait(5000));

        // Replaced by another program in place of the old file.
        const QString next = dir.filePath(u"shared/next.conf"_s);
        {
            FileSettingsStore other(next);
            snapshot(Mood::alert).save(other);
        }
        QCOMPARE(std::rename(qPrintable(next), qPrintable(path)), 0); // atomic, as editors save
        QVERIFY(spy.wait(5000));
        QVERIFY(watcher.isWatchingFile());
        QCOMPARE(WidgetSnapshot::load(store)->mood, Mood::alert);
    }
};

QTEST_MAIN(TestWidgetView)
#include "tst_widgetview.moc"
