// The app's places at every size the window takes, against the reference server on loopback.
#include "AppHost.h"
#include "AppSession.h"
#include "AppStyle.h"
#include "AppWindow.h"
#include "CarScreen.h"
#include "ChargingScreen.h"
#include "CommandsScreen.h"
#include "DrivesCard.h"
#include "HistoryPlace.h"
#include "Keychain.h"
#include "SettingsScreen.h"
#include "SpendCard.h"
#include "StatementCard.h"
#include "TimelineCard.h"
#include "Tour.h"
#include "TrendsCard.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Design/Buttons.h"
#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboRing/NimboRing.h"
#include "NimboServer.h"
#include "Records/HistoryRecords.h"

#include "TestSupport.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace std::chrono_literals;
using TestSupport::spinUntil;

// Runs a real AppWindow on an AppHost that talks to an in-process server, then measures the
// widgets as laid out. A test that needs the app calls connectedApp() itself, resizes the window,
// shows a place, calls settle() and reads geometry. cardsOf() and spanOf() collect the cards, and
// inWindow() puts them in window coordinates so that widgets at different depths can be compared.
// Reading geometry before settle() would measure the previous layout.
class TestAppSizes : public QObject {
    Q_OBJECT

private:
    // Made once with the test object, so the tests share its folders. Settings and token are held
    // in memory and made anew by connectedApp().
    QTemporaryDir m_dir;
    std::shared_ptr<PacedClock> m_clock;
    std::unique_ptr<NimboServer> m_server;
    std::shared_ptr<MemorySettingsStore> m_defaults;
    // The window holds a reference to the host. Declared in this order, the members are destroyed
    // window first, and cleanup() keeps to the same order.
    std::unique_ptr<AppHost> m_app;
    std::unique_ptr<AppWindow> m_window;

    // Builds server, settings, keychain, host and window in that order, then waits until the car
    // is connected. The server address and the token are stored before start(), so the setup has
    // nothing left to ask and gives way to the places.
    void connectedApp()
    {
        ServerOptions options;
        options.seed = 11;
        m_clock = std::make_shared<PacedClock>(systemNow(), 120);
        // The lambda holds its own shared pointer to the clock, so the server can go on asking the
        // time whatever happens to m_clock. The app is paced on the same clock further down.
        options.clock = [clock = m_clock] { return clock->now(); };
        options.start = m_clock->now();
        options.vehicles = 2;
        m_server = std::make_unique<NimboServer>(options);
        QVERIFY(m_server->start());
        m_defaults = std::make_shared<MemorySettingsStore>();
        HostSettings(*m_defaults).set(QStringLiteral("server"), m_server->baseUrl().toString());
        auto keychain = std::make_shared<ProcessKeychain>();
        QVERIFY(keychain->store(m_server->deviceToken()));
        AppHost::Options app;
        app.defaults = m_defaults;
        app.shared = std::make_shared<MemorySettingsStore>();
        app.readingsPath = m_dir.filePath(QStringLiteral("data/readings.jsonl"));
        app.keychain = keychain;
        paceOnServer(app, *m_server, m_clock);
        // Opening a page does nothing here, so a test run never starts a browser.
        app.openURL = [](const QUrl&) {};
        m_app = std::make_unique<AppHost>(std::move(app));
        m_window = std::make_unique<AppWindow>(*m_app);
        m_window->show();
        m_app->start();
        CarConnection& c = m_app->host()->connection();
        QVERIFY(spinUntil([&] { return !m_window->showingSetup(); }, 30s));
        // Leaving the setup does not mean that the car is awake. Wake is pressed when the phase is
        // not connected yet, and the wait below then covers both cases.
        if (c.phase().kind() != ConnectionPhase::Case::connected)
            m_window->car()->wakeButton()->click();
        QVERIFY(spinUntil([&] { return c.phase().kind() == ConnectionPhase::Case::connected; }, 60s));
        // The connected phase can come before the store has its first snapshot, and the screens
        // are measured with their data in place.
        QVERIFY(spinUntil([&] { return m_app->host()->store()->snapshot().has_value(); }, 10s));
    }

    // The window as it looks, into NIMBO_SHOTS when that names a folder, at this pixel ratio.
    void save(const QString& name, double dpr = 1)
    {
        const QByteArray dir = qgetenv("NIMBO_SHOTS");
        if (dir.isEmpty())
            return;
        // The image has the window's size times the ratio in pixels, while setDevicePixelRatio
        // keeps the drawing in the window's own units. A window of 1000 × 720 at ratio 2 gives
        // 2000 × 1440 pixels showing the same layout.
        QImage image(m_window->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        m_window->render(&image);
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }

    QWidget* placeScreen(AppWindow::Place place)
    {
        // There is no default case, so a compiler can warn when a place is added without its
        // screen here.
        switch (place) {
        case AppWindow::Place::car:
            return m_window->car();
        case AppWindow::Place::commands:
            return m_window->commands();
        case AppWindow::Place::history:
            return m_window->history();
        case AppWindow::Place::settings:
            return m_window->settings();
        }
        return nullptr;
    }

    // The month's drives, many more than fit a window, so that the page has to scroll.
    void manyDrives()
    {
        HistoryPlace* history = m_window->history();
        // Waits for the card to finish its own loading before its list is replaced, and waits
        // again afterwards until the new list is ready to be measured.
        QVERIFY(spinUntil([&] { return history->drives()->isReady(); }, 20s));
        std::vector<Drive> drives;
        const Date start = history->month().start;
        for (int i = 0; i < 24; ++i) {
            Drive d;
            d.id = QString::number(i);
            // The drives start an hour apart, the first one hour after the month begins and the
            // last 24 hours after. Each lasts 25 minutes, or 1,500,000 ms, so none overlaps the
            // next.
            d.start_at = (start + 3600.0 * (i + 1)).unixMillis();
            d.end_at = d.start_at + 25 * 60 * 1000;
            d.miles = 11.5;
            d.max_speed_mph = 61;
            drives.push_back(d);
        }
        history->drives()->setDrives(history->month().year, history->month().month, std::move(drives));
        QVERIFY(spinUntil([&] { return history->drives()->isReady(); }, 20s));
    }

    void settle()
    {
        // Laying out a parent can post new layout requests for its children, so one pass may leave
        // deeper widgets at their old size. Four rounds let the changes work their way down before
        // anything is measured.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // Texts of the current place and the top bar that are cut off: shown narrower than
    // they need on one line, or reaching past the window's right edge.
    QStringList cutTexts() const
    {
        QStringList cut;
        const int right = m_window->width();
        for (QWidget* w : m_window->findChildren<QWidget*>()) {
            // Widgets of the places not on show are children of the window too. They are skipped,
            // as their geometry says nothing about the current layout.
            if (!w->isVisible())
                continue;
            QString text;
            int needed = 0;
            // A wrapping label may be narrower than its one-line hint without losing words, so it
            // is not measured here.
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) {
                text = label->text();
                needed = label->sizeHint().width();
            } else if (auto* readout = qobject_cast<Readout*>(w)) {
                text = readout->text();
                needed = readout->sizeHint().width();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                text = button->text();
                needed = button->sizeHint().width();
            }
            if (text.isEmpty())
                continue;
            // QRect::right() is the last column inside the rectangle. In a window 1000 wide, a
            // widget that ends flush with the edge has right() 999 and passes, while 1000 is
            // already outside.
            const QRect on = QRect(w->mapTo(m_window.get(), QPoint()), w->size());
            if (w->width() < needed || on.right() >= right || on.left() < 0)
                cut << QStringLiteral("%1 \"%2\" %3 of %4 at %5")
                           .arg(QString::fromLatin1(w->metaObject()->className()), text)
                           .arg(w->width())
                           .arg(needed)
                           .arg(on.left());
        }
        return cut;
    }

    // The cards of a place that lie side by side or one under another, as laid out.
    QList<QWidget*> cardsOf(AppWindow::Place place)
    {
        QList<QWidget*> cards;
        const auto visible = [](QWidget* w) { return w->isVisible(); };
        if (place == AppWindow::Place::history) {
            HistoryPlace* h = m_window->history();
            cards << h->charging() << h->trends() << h->drives() << h->statement() << h->timeline() << h->spend();
        } else {
            // A card directly inside another card is left out: its x would count as one more
            // column although it lies within its parent.
            for (Card* card : placeScreen(place)->findChildren<Card*>())
                if (!qobject_cast<Card*>(card->parentWidget()))
                    cards << card;
        }
        // A hidden card can keep the geometry of an earlier layout, which would distort both the
        // columns and the span.
        cards.removeIf([&](QWidget* w) { return !visible(w); });
        return cards;
    }

    // What a place's content spans: its cards, and on the car's place the ring's column.
    QRect spanOf(AppWindow::Place place)
    {
        // Starts as a null rectangle, and uniting that with a card gives the card's own rectangle.
        // With no visible card it stays null, unless the ring's column is added below.
        QRect used;
        for (QWidget* card : cardsOf(place))
            used |= inWindow(card);
        if (place == AppWindow::Place::car)
            used |= inWindow(m_window->car()->ring()->parentWidget());
        return used;
    }

    static QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint()), w->size()); }

    // A wheel turn over `target`, delivered as the desktop delivers it: to the widget under
    // the pointer, then to each parent in turn while none has taken it.
    static void wheelOver(QWidget* target)
    {
        QPoint at = target->rect().center();
        for (QWidget* w = target; w; w = w->parentWidget()) {
            // An angle delta of -120 is one notch towards the user, which scrolls down. The
            // position is given in the coordinates of the widget that receives the event.
            QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            // Cleared before sending, so that the walk up the parents ends at a widget that took
            // the event or at the window itself.
            wheel.setAccepted(false);
            QCoreApplication::sendEvent(w, &wheel);
            if (wheel.isAccepted() || w->isWindow())
                return;
            // Translates the point for the parent, so that the pointer stays on the same spot of
            // the screen through the whole walk.
            at = w->mapToParent(at);
        }
    }

private slots:
    void initTestCase()
    {
        // The shipped faces: their widths are what the layouts must hold.
        AppSession::loadFonts();
    }

    void init()
    {
        QVERIFY(m_dir.isValid());
        qputenv("NIMBO_CONFIG_DIR", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("NIMBO_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
    }

    void cleanup()
    {
        // The window goes before the host it refers to, and the host before the server it talks
        // to. Tests that never built the app leave these null, and resetting a null pointer does
        // nothing.
        m_window.reset();
        m_app.reset();
        m_server.reset();
    }

    // From the smallest window to a large screen: nothing cut, no sideways scrolling, and
    // on a large screen the cards side by side within a readable width.
    void everyPlaceFitsEverySize()
    {
        connectedApp();
        manyDrives();
        const QList<QSize> sizes { AppWindow::minimumWindow, QSize(1000, 720), QSize(1600, 1000) };
        for (const QSize size : sizes) {
            m_window->resize(size);
            // Relies on the places having the values 0 to 3 without a gap. A place added to the
            // enum needs a higher bound here to be covered.
            for (int p = 0; p < 4; ++p) {
                const auto place = static_cast<AppWindow::Place>(p);
                m_window->showPlace(place);
                settle();
                const QString where = QStringLiteral("%1 at %2x%3").arg(p).arg(size.width()).arg(size.height());
                save(QStringLiteral("place%1-%2").arg(p).arg(size.width()));
                save(QStringLiteral("place%1-%2@2x").arg(p).arg(size.width()), 2);
                QVERIFY2(cutTexts().isEmpty(), qPrintable(where + u": " + cutTexts().join(u"; ")));
                for (QScrollArea* scroll : placeScreen(place)->findChildren<QScrollArea*>())
                    QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(where));

                // Counts the distinct left edges. Cards at x 40, 40 and 520 make two columns,
                // however many cards stand in each.
                QSet<int> columns;
                for (QWidget* card : cardsOf(place))
                    columns.insert(inWindow(card).x());
                const QRect used = spanOf(place);
                // Settings is a form: its fields are held to the form's width, and the checks of
                // columns, width and centring below are skipped for it.
                if (place == AppWindow::Place::settings) {
                    for (QLineEdit* field : placeScreen(place)->findChildren<QLineEdit*>())
                        QVERIFY2(field->width() <= Metrics::formWidth, qPrintable(where));
                    continue;
                }
                // History's cards carry their own margins.
                const int readable
                    = Metrics::readableWidth + (place == AppWindow::Place::history ? 2 * int(Metrics::gutter) : 0);
                QVERIFY2(
                    used.width() <= readable, qPrintable(QStringLiteral("%1: %2 wide").arg(where).arg(used.width())));
                if (place == AppWindow::Place::history) {
                    // The month picker lines up with the cards, a scroll bar's width aside.
                    const int picker = inWindow(m_window->history()->monthPicker()).x();
                    // The span begins at the outer edge of the cards' margins, so one gutter is
                    // added to reach the edge that the eye sees.
                    const int cards = used.x() + int(Metrics::gutter);
                    QVERIFY2(qAbs(picker - cards) <= 16,
                        qPrintable(QStringLiteral("%1: %2 and %3").arg(where).arg(picker).arg(cards)));
                }
                // With used.left() at 200 and used.right() at 1379, the spaces are 200 and 221.
                // They differ by 21, which passes. The middle size of 1000 has no rule on the
                // number of columns.
                if (size.width() == 1600) {
                    QVERIFY2(columns.size() >= 2, qPrintable(where));
                    // Centred: the space left and right of the cards differs by a scroll bar at most.
                    QVERIFY2(qAbs(used.left() - (size.width() - used.right())) < 40, qPrintable(where));
                } else if (size == AppWindow::minimumWindow) {
                    QVERIFY2(columns.size() == 1, qPrintable(where));
                }
            }
            // No statistic's value runs over more than two lines.
            CarScreen* car = m_window->car();
            // The loop above ends on Settings, so the car's place is shown and laid out again
            // before its rows are measured.
            m_window->showPlace(AppWindow::Place::car);
            settle();
            for (StatRow* row : car->findChildren<StatRow*>())
                for (Text* text : row->findChildren<Text*>())
                    if (text->text() == row->valueText())
                        QVERIFY2(text->height() <= 2 * text->fontMetrics().lineSpacing() + 4,
                            qPrintable(QStringLiteral("%1 at %2: %3 high")
                                           .arg(text->text())
                                           .arg(size.width())
                                           .arg(text->height())));
            QVERIFY(!m_window->topBar()->stacked() || size == AppWindow::minimumWindow);
        }
    }

    // At scale 2 a screen of 1920 × 1080 pixels leaves about 960 × 510 points under a panel.
    void firstWindowFitsTheScreensFreeArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("wanted");
        QTest::newRow("scale 2 under a top panel") << QRect(0, 30, 960, 510) << QRect(0, 0, 760, 640);
        QTest::newRow("room to spare") << QRect(0, 0, 1920, 1050) << QRect(200, 100, 760, 640);
        QTest::newRow("left on a larger screen") << QRect(0, 0, 1280, 690) << QRect(1500, 900, 760, 640);
        // The wanted size exceeds this area in both directions, so the result must shrink below
        // 760 × 640 instead of reaching past the screen.
        QTest::newRow("smaller than the minimum") << QRect(0, 0, 683, 354) << QRect(0, 0, 760, 640);
    }
    void firstWindowFitsTheScreensFreeArea()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, wanted);
        const QRect fitted = AppWindow::fitted(wanted, available);
        // With its title bar above it and its border beside it.
        const QRect framed = fitted.adjusted(0, -AppWindow::decoration.height(), AppWindow::decoration.width(), 0);
        QVERIFY2(available.contains(framed),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(fitted.x())
                           .arg(fitted.y())
                           .arg(fitted.width())
                           .arg(fitted.height())));
        // A rectangle that already fits with its frame must come back unchanged, position
        // included. The row with room to spare takes this branch.
        if (available.contains(wanted.adjusted(0, -AppWindow::decoration.height(), AppWindow::decoration.width(), 0)))
            QCOMPARE(fitted, wanted);
        // The width gives way by no more than the area demands, so a result shrunk further than
        // needed fails too.
        QCOMPARE(fitted.width(), std::min(wanted.width(), available.width() - AppWindow::decoration.width()));
    }

    // The window fitted to that free area shows Refresh and Wake without scrolling.
    void refreshAndWakeShowInAShortWindow()
    {
        connectedApp();
        const QRect fitted = AppWindow::fitted(QRect(QPoint(), AppWindow::firstWindow), QRect(0, 30, 960, 510));
        m_window->resize(fitted.size());
        m_window->showPlace(AppWindow::Place::car);
        settle();
        save(QStringLiteral("car-scale2@2x"), 2);
        QScrollArea* page = m_window->car()->findChild<QScrollArea*>();
        QVERIFY(page);
        for (QWidget* button : { static_cast<QWidget*>(m_window->car()->refreshButton()),
                 static_cast<QWidget*>(m_window->car()->wakeButton()) }) {
            // Measured against the viewport of a page that has not been scrolled, so a button
            // within it is visible as soon as the place opens.
            const QRect r(button->mapTo(page->viewport(), QPoint()), button->size());
            QVERIFY2(page->viewport()->rect().contains(r),
                qPrintable(QStringLiteral("%1 at %2").arg(r.bottom()).arg(page->viewport()->height())));
        }
    }

    // One scroll per place: the lists inside History show every row and the wheel over
    // them moves the page.
    void innerListsLeaveTheWheelToThePage()
    {
        connectedApp();
        m_window->resize(1000, 720);
        m_window->showPlace(AppWindow::Place::history);
        manyDrives();
        settle();
        HistoryPlace* history = m_window->history();
        QScrollArea* page = history->findChild<QScrollArea*>();
        QVERIFY(page);
        QListView* drives = history->drives()->list();
        QVERIFY(drives->model()->rowCount() == 24);
        // Searches inside the page's content, so the page's own scroll area is not among the
        // results.
        const QList<QAbstractScrollArea*> inner = page->widget()->findChildren<QAbstractScrollArea*>();
        // Both lists must be found, otherwise the loop below could pass without having looked at
        // them.
        QVERIFY(inner.contains(drives) && inner.contains(history->timeline()->list()));
        for (QAbstractScrollArea* view : inner) {
            if (!view->isVisible())
                continue;
            const QString name = QString::fromLatin1(view->metaObject()->className()) + u' ' + view->accessibleName();
            // A maximum of zero means that the view is as tall as its content and has nothing to
            // scroll by itself.
            QVERIFY2(view->verticalScrollBar()->maximum() == 0, qPrintable(name));
            // Scrolled to the view first, then the wheel over it.
            page->verticalScrollBar()->setValue(inWindow(view).y() - inWindow(page->widget()).y());
            const int before = page->verticalScrollBar()->value();
            // The page needs room left below this position, or it could not move even when the
            // wheel reaches it.
            QVERIFY2(before < page->verticalScrollBar()->maximum(), qPrintable(name));
            wheelOver(view->viewport());
            QVERIFY2(page->verticalScrollBar()->value() > before, qPrintable(name));
            QCOMPARE(view->verticalScrollBar()->value(), 0);
        }
        // All the drives are there, one under another, in the page's height.
        const QRect last = drives->visualRect(drives->model()->index(23, 0));
        QVERIFY2(last.bottom() < drives->viewport()->height(), qPrintable(QString::number(last.bottom())));
    }

    // Scrolling a page past a spin box or a drop-down list changes nothing in it; once
    // focused, the field takes the wheel.
    void fieldsTakeTheWheelOnlyWhenFocused_data()
    {
        QTest::addColumn<AppWindow::Place>("place");
        QTest::addColumn<QString>("field");
        QTest::newRow("charge limit") << AppWindow::Place::commands << QStringLiteral("Charge limit");
        QTest::newRow("palette") << AppWindow::Place::settings << QStringLiteral("Palette");
        // An empty field name stands for a drop-down list found by its type rather than by its
        // accessible name.
        QTest::newRow("trends period") << AppWindow::Place::history << QString();
    }
    void fieldsTakeTheWheelOnlyWhenFocused()
    {
        QFETCH(AppWindow::Place, place);
        QFETCH(QString, field);
        connectedApp();
        m_window->resize(AppWindow::minimumWindow);
        m_window->showPlace(place);
        settle();
        QWidget* screen = placeScreen(place);
        QWidget* target = nullptr;
        for (QWidget* w : screen->findChildren<QWidget*>())
            if ((qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w))
                && (field.isEmpty() ? qobject_cast<QComboBox*>(w) != nullptr : w->accessibleName() == field))
                target = w;
        QVERIFY(target);
        QScrollArea* page = screen->findChild<QScrollArea*>();
        // Reads the value as the field displays it, so that spin boxes and drop-down lists can be
        // compared in the same way.
        const auto value = [target] {
            if (auto* spin = qobject_cast<QAbstractSpinBox*>(target))
                return spin->text();
            return static_cast<QComboBox*>(target)->currentText();
        };
        const QString before = value();
        // From the top, any value above zero afterwards shows that the wheel turn went through the
        // field to the page.
        page->verticalScrollBar()->setValue(0);
        wheelOver(target);
        QCOMPARE(value(), before);
        QVERIFY(page->verticalScrollBar()->value() > 0);
        // Focus is given after the unfocused turn has been checked. The turn goes down, so the
        // field's starting value needs room below it, or a further entry in the list, for the last
        // check to hold.
        target->setFocus();
        wheelOver(target);
        QVERIFY(value() != before);
    }
};

// Provides main() with the application object. The .moc file included next holds the meta-object
// code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_MAIN(TestAppSizes)
#include "tst_appsizes.moc"
