// nimbo-app --tour: the walk through every screen against the in-process simulated car,
// its pictures and its list of every control's role and name.
#include "TestSupport.h"

#include "Foundation/JSONTree.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// The app runs as a child process and leaves its results as files in the given folder; the tests
// read those files, its exit code and its output.
class TestTour : public QObject {
    Q_OBJECT

private slots:
    void tourReachesEveryScreenAndNamesEveryControl()
    {
        QTemporaryDir dir;
        const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo-app")),
            { QStringLiteral("--tour"), dir.path(), QStringLiteral("--scale"), QStringLiteral("2") }, {}, 280s);
        QVERIFY2(run.exitCode == 0, run.out.constData());

        for (const char* name : { "setup-signin", "setup-pairing", "car", "commands", "history", "trends", "drives", "statement", "spend", "settings" }) {
            const QImage image(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
            // A null image means the picture is missing or cannot be decoded.
            QVERIFY2(!image.isNull(), name);
            // The window is 760 by 640, so --scale 2 must give pictures of 1520 by 1280 pixels.
            QCOMPARE(image.size(), QSize(760 * 2, 640 * 2));
        }

        QFile file(dir.filePath(QStringLiteral("accessibility.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto tree = JSONTree::decode(file.readAll());
        QVERIFY(tree);
        const JSONTree* screens = tree->find("screens");
        QVERIFY(screens);
        // These names match the picture list above; a screen added to the tour belongs in both.
        for (const char* name : { "setup-signin", "setup-pairing", "car", "commands", "history", "trends", "drives", "statement", "spend", "settings" }) {
            const JSONTree* elements = screens->find(name);
            QVERIFY2(elements && elements->array() && !elements->array()->empty(), name);
            for (const JSONTree& e : *elements->array()) {
                const JSONTree* role = e.find("role");
                const JSONTree* label = e.find("name");
                // The role is checked first because the message below dereferences it.
                QVERIFY(role && role->qstring());
                QVERIFY2(label && label->qstring() && !label->qstring()->isEmpty(),
                    qPrintable(QStringLiteral("%1: a %2 without a name").arg(QLatin1String(name), *role->qstring())));
            }
        }
    }

    void badScaleIsAUsageError()
    {
        // The folder does not exist either, so the expected message also pins that the bad scale
        // is what gets reported.
        const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo-app")),
            { QStringLiteral("--tour"), QStringLiteral("/nonexistent"), QStringLiteral("--scale"), QStringLiteral("x") });
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.startsWith("nimbo-app: --scale takes"));
    }
};

// Reading PNG files into QImage needs no GUI application, so the plain core one is enough.
QTEST_GUILESS_MAIN(TestTour)
#include "tst_tour.moc"
