// The widget's desktop window, offscreen: one family at a time from its menu, its place
// and family kept between runs, and Quit or the window manager's close ending the program.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Foundation/SettingsStore.h"
#include "NimboWidget/WidgetWindow.h"

using namespace NimboWidget;

namespace {
QAction* actionNamed(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}
} // namespace

class TestWidgetWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    MemorySettingsStore m_place;

    std::unique_ptr<WidgetWindow> window(Family family)
    {
        const Provider provider(systemNow, [] { return std::optional(WidgetSnapshot::empty()); });
        return std::make_unique<WidgetWindow>(family, 1, m_place, provider, m_dir.filePath(QStringLiteral("s.conf")));
    }

private slots:
    void init() { m_place = MemorySettingsStore(); }

    void familyIsAChoiceOfOneAndKept()
    {
        auto w = window(Family::small);
        QAction* small = actionNamed(w->menu(), QStringLiteral("Small"));
        QAction* medium = actionNamed(w->menu(), QStringLiteral("Medium"));
        QVERIFY(small && medium);
        QVERIFY(small->isChecked() && !medium->isChecked());
        QCOMPARE(small->actionGroup(), medium->actionGroup());
        QVERIFY(small->actionGroup()->isExclusive());

        medium->trigger();
        QCOMPARE(w->family(), Family::medium);
        QVERIFY(!small->isChecked() && medium->isChecked());
        QCOMPARE(w->size(), NimboWidgetView::familySize(Family::medium).toSize());
        QCOMPARE(WidgetWindow::storedFamily(m_place), std::optional(Family::medium));
        // Choosing the checked one again keeps it chosen.
        medium->trigger();
        QVERIFY(medium->isChecked() && !small->isChecked());

        small->trigger();
        QCOMPARE(WidgetWindow::storedFamily(m_place), std::optional(Family::small));
        QCOMPARE(w->size(), NimboWidgetView::familySize(Family::small).toSize());
    }

    void staysOnTheDesktop()
    {
        auto w = window(Family::small);
        const Qt::WindowFlags flags = w->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnBottomHint));
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    }

    void placement_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::optional<QPoint>>("expected");
        QTest::newRow("nothing stored") << QVariant() << std::optional<QPoint>();
        QTest::newRow("on the first screen") << QVariant(QPoint(100, 50)) << std::optional(QPoint(100, 50));
        QTest::newRow("on the second screen") << QVariant(QPoint(1900, 10)) << std::optional(QPoint(1900, 10));
        QTest::newRow("mostly off every screen") << QVariant(QPoint(760, 560)) << std::optional<QPoint>();
        QTest::newRow("a screen since unplugged") << QVariant(QPoint(5000, 200)) << std::optional<QPoint>();
        QTest::newRow("not a point") << QVariant(QStringLiteral("left")) << std::optional<QPoint>();
    }
    void placement()
    {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<QPoint>, expected);
        if (stored.isValid())
            m_place.setValue(WidgetWindow::positionKey, stored);
        const QList<QRect> screens { QRect(0, 0, 800, 600), QRect(1800, 0, 1024, 768) };
        QCOMPARE(WidgetWindow::placement(m_place, QSize(170, 170), screens), expected);
    }

    void placeIsKeptFromOneRunToTheNext()
    {
        QPoint where;
        {
            auto w = window(Family::small);
            w->showOnDesktop();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            w->move(120, 80);
            where = w->pos();
            w->close();
        }
        QCOMPARE(m_place.value(WidgetWindow::positionKey).toPoint(), where);
        auto again = window(Family::small);
        again->showOnDesktop();
        QCOMPARE(again->pos(), where);
        again->hide();
    }

    void quitAndCloseEndTheProgram_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("Quit") << true;
        QTest::newRow("the window manager's close") << false;
    }
    void quitAndCloseEndTheProgram()
    {
        QFETCH(bool, fromMenu);
        auto w = window(Family::small);
        QObject::connect(w.get(), &WidgetWindow::closed, qApp, &QCoreApplication::quit);
        w->showOnDesktop();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTimer::singleShot(0, w.get(), [&] {
            if (fromMenu)
                actionNamed(w->menu(), QStringLiteral("Quit"))->trigger();
            else
                w->windowHandle()->close();
        });
        QTimer::singleShot(20'000, qApp, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!w->isVisible());
    }
};

QTEST_MAIN(TestWidgetWindow)
#include "tst_widgetwindow.moc"
