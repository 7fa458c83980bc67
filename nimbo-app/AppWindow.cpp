/*
 * Draws the app's window: a bar with the car's line and the place tabs, above either the
 * setting-up screens or the chosen place. The pages are built late: route() picks between setting
 * up and the places, buildPlaces() makes the bar with empty pages, and buildPlace() fills one page
 * when it is first needed. A host change enters at hostChanged(), which hands the host, or null,
 * to the bar, to setting up and to the screens built so far; a screen built later takes the
 * current host itself. The table in placeRows() ties a place's number to its tab, its page and its
 * methods, so one index serves them all. Closing, hiding and quitting meet in closeEvent() and
 * hideEvent(), which save the geometry.
 */
#include "AppWindow.h"

#include "AppHost.h"
#include "AppStyle.h"
#include "CarScreen.h"
#include "CommandsScreen.h"
#include "HistoryPlace.h"
#include "SettingsScreen.h"
#include "SetupView.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Design/Buttons.h"
#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "History/Money.h"
#include "Host/Host.h"
#include "Stats/Age.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {
// Holds Qt's geometry bytes as base64 text; the constructor decodes what saveGeometryNow() wrote,
// so both must keep to the same form.
const QString geometryKey = QStringLiteral("window.geometry");
} // namespace

PlaceTab::PlaceTab(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    // Exclusive among siblings: the tabs share the bar as parent, so checking one in showPlace()
    // unchecks the one before.
    setAutoExclusive(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Type::font(TypeToken::label));
    setCursor(Qt::PointingHandCursor);
}

QSize PlaceTab::sizeHint() const
{
    const QFontMetrics m(font());
    // The padding on both sides is the same three units by which paintEvent() insets the
    // underline, so the line runs just under the text.
    return { m.horizontalAdvance(text()) + 2 * static_cast<int>(Metrics::unit * 3), 36 };
}

void PlaceTab::paintEvent(QPaintEvent*)
{
    const PaletteColors& c = Theme::of(this).c();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    p.setPen(isChecked() ? c.text : c.textMuted);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (isChecked())
        p.fillRect(QRectF(Metrics::unit * 3, height() - 3, width() - Metrics::unit * 6, 2), c.accent);
    // The ring is for keyboard users only; m_keyboardFocus keeps how the focus came, which
    // hasFocus() cannot tell.
    if (hasFocus() && m_keyboardFocus) {
        p.setPen(QPen(c.text, 1.5));
        // Half of the 1.5 wide pen falls outside the rectangle, so it is drawn one pixel in to
        // keep the ring from being cut off at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void PlaceTab::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason r = event->reason();
    // Decided anew each time the focus arrives: a click, or the window becoming active again,
    // clears the mark.
    m_keyboardFocus = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

// Needs at least one place, since the first tab is checked below. The car's line must be added to
// m_rows before the tabs: arrange() measures them as items 0 and 1.
TopBar::TopBar(const QStringList& places, QWidget* parent)
    : QWidget(parent)
{
    // The car's line and the places side by side, or the places under the car's line when
    // the window is too narrow for both.
    m_rows = new QBoxLayout(QBoxLayout::LeftToRight, this);
    const int gutter = static_cast<int>(Metrics::gutter);
    m_rows->setContentsMargins(gutter, static_cast<int>(Metrics::unit * 2), gutter, 0);
    m_rows->setSpacing(static_cast<int>(Metrics::unit * 3));
    auto* row = new QHBoxLayout;
    row->setSpacing(static_cast<int>(Metrics::unit * 3));
    m_name = new Text(QStringLiteral("Nimbo"), TypeToken::button);
    m_name->setWordWrap(false);
    m_mood = new Readout(QString());
    m_read = new Readout(QString());
    row->addWidget(m_name);
    row->addWidget(m_mood);
    row->addWidget(m_read);
    m_link = new Readout(QString());
    row->addWidget(m_link);
    row->addStretch(1);
    m_rows->addLayout(row, 1);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(static_cast<int>(Metrics::unit * 3));
    for (const QString& name : places) {
        auto* tab = new PlaceTab(name);
        tab->setAccessibleName(name);
        tabs->addWidget(tab);
        m_tabs.push_back(tab);
    }
    tabs->addStretch(1);
    m_rows->addLayout(tabs);
    m_tabs.front()->setChecked(true);
    // Single shot because the wait differs each time: refreshTexts() starts it again through
    // scheduleAge().
    m_ageTimer.setSingleShot(true);
    connect(&m_ageTimer, &QTimer::timeout, this, &TopBar::refreshTexts);
}

bool TopBar::stacked() const
{
    return m_rows->direction() == QBoxLayout::TopToBottom;
}

void TopBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Compares the width both parts ask for with the bar's own. With margins of 20, a car's line of
// 300, spacing of 12 and tabs of 400, needed is 752: a bar 752 wide keeps them side by side, one
// of 751 stacks them. Only size hints count, not the present layout, so the result cannot flip
// back and forth. refreshTexts() calls this too, because a longer name or mood widens the car's
// line.
void TopBar::arrange()
{
    const QMargins m = m_rows->contentsMargins();
    const int needed = m.left() + m_rows->itemAt(0)->sizeHint().width() + m_rows->spacing()
        + m_rows->itemAt(1)->sizeHint().width() + m.right();
    m_rows->setDirection(needed <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Moves the bar from one host to another; null leaves it without a car. The former host must still
// be alive here, since its connection and store are reached to cut the old signals. Without that
// cut, setting the same host twice would refresh twice for each signal. A host may have no store,
// and then no link is shown.
void TopBar::setHost(Host* host, AppHost* app)
{
    if (m_host) {
        m_host->connection().disconnect(this);
        if (m_host->store())
            m_host->store()->disconnect(this);
    }
    m_host = host;
    m_app = app;
    if (host) {
        connect(&host->connection(), &CarConnection::statsChanged, this, &TopBar::refreshTexts);
        connect(&host->connection(), &CarConnection::carStateChanged, this, &TopBar::refreshTexts);
        if (host->store()) {
            connect(host->store(), &CarStore::liveLinkChanged, this, &TopBar::refreshLink);
            connect(host->store(), &CarStore::streamingChanged, this, &TopBar::refreshLink);
        }
    }
    refreshTexts();
    refreshLink();
}

// Shows the state of the server link while the store is streaming. With no host, no store or no
// streaming the text stays empty, and the empty text hides the readout at the end.
void TopBar::refreshLink()
{
    CarStore* store = m_host ? m_host->store() : nullptr;
    QString text;
    QString sentence;
    if (store && store->streaming()) {
        const LiveLink& link = store->liveLink();
        switch (link.state) {
        case LiveLink::State::connecting:
            text = QStringLiteral("Server connecting");
            sentence = QStringLiteral("Nimbo is connecting to Nimbo's server.");
            break;
        case LiveLink::State::connected:
            text = QStringLiteral("Server live");
            sentence = QStringLiteral("Connected to Nimbo's server: changes to the car arrive as they happen.");
            break;
        case LiveLink::State::lost:
            // The time is in the sentence: the bar has no room for it beside the car's texts.
            text = QStringLiteral("Server lost");
            sentence = QStringLiteral("Nimbo's server has not answered since %1. Nimbo keeps trying by itself; what "
                                      "the car shows is from its last read.")
                           .arg(clockTime(link.since));
            break;
        case LiveLink::State::refused:
            text = QStringLiteral("Server refused");
            // The reason opens the sentence and the advice follows after a space, so the reason
            // has to read as a full sentence of its own.
            sentence = link.reason + QStringLiteral(" Type a new device token from Nimbo's server to connect again.");
            break;
        }
    }
    m_link->setText(text);
    m_link->setToolTip(sentence);
    m_link->setAccessibleDescription(sentence);
    m_link->setVisible(!text.isEmpty());
}

QString TopBar::readText() const
{
    return m_read->text();
}

void TopBar::refreshTexts()
{
    // Two things can be absent: the host, which gives a null pointer, and its first read, which
    // gives an empty optional. Both end in the same texts, and the timer stops because there is no
    // age to count.
    const std::optional<CarStats>* stats = m_host ? &m_host->connection().stats() : nullptr;
    if (!stats || !*stats) {
        m_name->setText(QStringLiteral("Nimbo"));
        m_mood->setText(QString());
        m_read->setText(QStringLiteral("Not read yet"));
        m_ageTimer.stop();
        arrange();
        return;
    }
    const CarStats& s = **stats;
    m_name->setText(s.name.value().value_or(QStringLiteral("Your car")));
    m_mood->setText(label(s.mood(m_host->connection().carState())));
    const QString read = QStringLiteral("Read ") + Age::text(s.readAt, m_app->now());
    m_read->setText(read);
    // The bar shows only the age; the moment itself, in local time, goes into the tool tip and to
    // assistive technology.
    m_read->setToolTip(QDateTime::fromMSecsSinceEpoch(std::llround(s.readAt.unixMillis())).toString());
    m_read->setAccessibleDescription(m_read->toolTip());
    arrange();
    scheduleAge();
}

// Times the next refresh for just after the age text can change. At an age of 130 seconds, 10 are
// past the minute, so it waits 50.5 and fires at 180.5, safely into the third minute; the half
// second guards against firing just before the boundary. A read dated ahead of the clock counts as
// age zero. Call it only once stats are known to exist, as they are dereferenced unchecked.
void TopBar::scheduleAge()
{
    const std::optional<CarStats>& stats = m_host->connection().stats();
    const double age = std::max(0.0, m_app->now() - stats->readAt);
    // The next whole minute of age; past a day the text changes too slowly to matter.
    const double wait = age < 86400 ? 60 - std::fmod(age, 60) + 0.5 : 3600;
    m_ageTimer.start(static_cast<int>(wait * 1000));
}

AppWindow::AppWindow(AppHost& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    setWindowTitle(QStringLiteral("Nimbo"));
    setMinimumSize(minimumWindow);
    resize(firstWindow);
    // With nothing stored this is empty, and the window keeps the first size set above.
    const QByteArray saved = QByteArray::fromBase64(m_app.defaults().value(geometryKey).toByteArray());
    if (!saved.isEmpty())
        restoreGeometry(saved);
    // At a large scale the first window still fits the screen's free area, with Refresh and
    // Wake above the panel; the window manager places it. A restored one Qt keeps on screen.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // On a small screen the minimum shrinks as well; otherwise it would force the window past
        // the free area, whatever size is asked for below.
        setMinimumSize(minimumWindow.boundedTo(area.size() - decoration));
        if (saved.isEmpty())
            resize(fitted(QRect(area.topLeft(), size()), area).size());
    }
    // With no stored palette the theme is left as it is; a stored name that is not known falls
    // back to nimbo.
    if (const auto chosen = HostSettings(m_app.defaults()).palette())
        Theme::set(this, Theme { fromRaw<Palette>(chosen->toStdString()).value_or(Palette::nimbo) });
    AppStyle::applyPalette(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_outer = new QStackedWidget;
    column->addWidget(m_outer);

    // The only page for now: the places page joins it in buildPlaces(), once something needs it.
    m_setup = new SetupView(m_app);
    m_outer->addWidget(m_setup);

    for (const PlaceRow& row : placeRows()) {
        const int i = static_cast<int>(row.place);
        // The key follows from the place's number: 0 gives Ctrl+1 and 3 gives Ctrl+4.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)), this);
        connect(shortcut, &QShortcut::activated, this, [this, place = row.place] { showPlace(place); });
    }
    // car() builds the screen if need be but does not switch to it, so the user stays where they
    // are.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this), &QShortcut::activated, this,
        [this] { car()->refresh(); });
    // Goes through closeEvent(), so it may only hide the window; Ctrl+Q below asks for the quit
    // without a close, and closing to the tray cannot catch it.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
        &AppWindow::quitRequested);

    // Qt asks every window to close before it quits, and a window that only hides would
    // refuse: the quit is seen first and the close let through.
    qApp->installEventFilter(this);

    connect(&m_app, &AppHost::hostChanged, this, &AppWindow::hostChanged);
    connect(&m_app, &AppHost::tokenChanged, this, &AppWindow::route);
    connect(m_setup, &SetupView::changed, this, &AppWindow::route);
    // Takes up a host that may already exist and, through route(), picks the first page; the stack
    // and setting up must be in place by now.
    hostChanged();
}

AppWindow::~AppWindow() = default;

// Shrinks the wanted rectangle to the room and then shifts it inside. If decoration were 10 by 40,
// an area of 1000 by 700 at the origin would leave 990 by 660 from (0, 40); a wanted 600 by 800 at
// (900, 0) becomes 600 by 660 at (390, 40). The size must be bounded first: std::clamp needs its
// lower limit not above its upper one. The + 1 is there because QRect's right() and bottom() are
// the last pixel inside.
QRect AppWindow::fitted(const QRect& wanted, const QRect& available)
{
    // The title bar and borders are the window manager's and unknown until shown: room is kept for them.
    const QRect room = available.adjusted(0, decoration.height(), -decoration.width(), 0);
    QRect r(wanted.topLeft(), wanted.size().boundedTo(room.size()));
    r.moveLeft(std::clamp(r.left(), room.left(), room.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), room.top(), room.bottom() + 1 - r.height()));
    return r;
}

TopBar* AppWindow::topBar()
{
    buildPlaces();
    return m_bar;
}

// Makes the bar and one empty page per place, once. The pages, the screens and the stack are
// filled in the order of placeRows(), so a place's number finds its entry in each; the screens
// stay null until buildPlace().
void AppWindow::buildPlaces()
{
    if (m_placesPage)
        return;
    m_placesPage = new QWidget;
    auto* placesColumn = new QVBoxLayout(m_placesPage);
    placesColumn->setContentsMargins(0, 0, 0, 0);
    placesColumn->setSpacing(0);
    QStringList names;
    for (const PlaceRow& row : placeRows())
        names << QString::fromUtf16(row.name);
    m_bar = new TopBar(names);
    placesColumn->addWidget(m_bar);
    m_places = new QStackedWidget;
    placesColumn->addWidget(m_places, 1);
    for (const PlaceRow& row : placeRows()) {
        m_placePages.push_back(makePlace(QString::fromUtf16(row.name)));
        m_placeScreens.push_back(nullptr);
        m_places->addWidget(m_placePages.back());
        // clicked comes from a press, not from setChecked(), so showPlace() can check the tab
        // without calling itself again.
        connect(m_bar->tab(static_cast<int>(row.place)), &QAbstractButton::clicked, this,
            [this, place = row.place] { showPlace(place); });
    }
    // hostChanged() passes over a bar that does not exist yet, so the present host is given here.
    m_bar->setHost(m_app.host(), &m_app);
    m_outer->addWidget(m_placesPage);
    Theme::restyle(m_placesPage);
}

QWidget* AppWindow::makePlace(const QString& name)
{
    auto* place = new QWidget;
    place->setObjectName(name);
    auto* layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    return place;
}

// Like the three accessors below, builds its place on first use, so the pointer is set when it
// returns; the place shown does not change.
CarScreen* AppWindow::car()
{
    buildPlace(Place::car);
    return m_car;
}

CommandsScreen* AppWindow::commands()
{
    buildPlace(Place::commands);
    return m_commands;
}

HistoryPlace* AppWindow::history()
{
    buildPlace(Place::history);
    return m_historyPlace;
}

SettingsScreen* AppWindow::settings()
{
    buildPlace(Place::settings);
    return m_settingsScreen;
}

// The rows must stand in the order of Place's values: buildPlace() finds a row by the place's
// number, while tabs and pages are added row by row. The first method builds the screen, the
// second gives a built screen a new host.
std::span<const AppWindow::PlaceRow> AppWindow::placeRows()
{
    static const PlaceRow rows[] = {
        { Place::car, u"Car", &AppWindow::buildCar, &AppWindow::followCar },
        { Place::commands, u"Commands", &AppWindow::buildCommands, &AppWindow::followCommands },
        { Place::history, u"History", &AppWindow::buildHistory, &AppWindow::followHistory },
        { Place::settings, u"Settings", &AppWindow::buildSettings, &AppWindow::feedSettings },
    };
    return rows;
}

// Fills a place's page with its screen the first time and does nothing afterwards, so callers may
// ask freely. It does not bring the place to the front; showPlace() does.
void AppWindow::buildPlace(Place place)
{
    buildPlaces();
    const int index = static_cast<int>(place);
    if (m_placeScreens.at(index))
        return;
    QWidget* page = m_placePages.at(index);
    QWidget* screen = (this->*placeRows()[static_cast<std::size_t>(index)].build)(page);
    // Noted only after the build, which has itself given the screen the current host;
    // hostChanged() then serves the screens noted here.
    m_placeScreens[index] = screen;
    page->layout()->addWidget(screen);
    Theme::restyle(screen);
    // A child added to a window that is already showing stays hidden until told.
    screen->show();
}

QWidget* AppWindow::buildCar(QWidget* page)
{
    m_car = new CarScreen(m_app, page);
    // The host may have been set long before this screen exists, so each build method fetches it
    // rather than waiting for the next hostChanged().
    followCar(m_app.host());
    return m_car;
}

QWidget* AppWindow::buildCommands(QWidget* page)
{
    m_commands = new CommandsScreen(m_app, page);
    followCommands(m_app.host());
    return m_commands;
}

QWidget* AppWindow::buildHistory(QWidget* page)
{
    m_historyPlace = new HistoryPlace(page);
    m_historyPlace->setClock([this] { return m_app.now(); }, QTimeZone::systemTimeZone(), Money::userLocale());
    m_historyPlace->setOpenURL([this](const QUrl& url) { m_app.openURL(url); });
    connect(m_historyPlace, &HistoryPlace::homeSettingsRequested, this, [this] {
        // Comes first because it also builds the settings screen, which the next line uses without
        // a check.
        showPlace(Place::settings);
        m_settingsScreen->field(QStringLiteral("home"))->setFocus(Qt::OtherFocusReason);
    });
    // The settings screen stores the car's position as Home, with its checks.
    connect(m_historyPlace, &HistoryPlace::useChargingPlaceRequested, this, [this] {
        // Built but not shown: the user stays in History while the button does its work.
        buildPlace(Place::settings);
        m_settingsScreen->useCarPositionButton()->click();
    });
    // Needs m_historyPlace set, as historyRates() returns early without it. Rates changed before
    // this place was built are picked up here.
    historyRates();
    followHistory(m_app.host());
    return m_historyPlace;
}

QWidget* AppWindow::buildSettings(QWidget* page)
{
    m_settingsScreen = new SettingsScreen(m_app.defaults(), page);
    connect(m_settingsScreen, &SettingsScreen::paletteChanged, this, &AppWindow::setPalette);
    connect(m_settingsScreen, &SettingsScreen::settingChanged, this, &AppWindow::settingChanged);
    connect(m_settingsScreen, &SettingsScreen::replaceTokenRequested, this, [this] {
        // Puts the request to setting up first; route() then asks it whether it wants the screen.
        m_setup->askForToken();
        route();
    });
    connect(m_settingsScreen, &SettingsScreen::removeTokenRequested, this, [this] {
        if (Result<Done> removed = m_app.removeToken(); !removed)
            m_settingsScreen->showTokenProblem(removed.error().message);
    });
    feedSettings(m_app.host());
    return m_settingsScreen;
}

void AppWindow::followCar(Host* host)
{
    m_car->setHost(host);
}

void AppWindow::followCommands(Host* host)
{
    m_commands->setHost(host);
}

void AppWindow::followHistory(Host* host)
{
    m_historyPlace->setHost(host, m_app.client());
}

// Brings everything built so far onto the current host, which may be null. The old phase watch is
// cut first, so that a former connection no longer calls route(). Places not yet built are
// skipped: value() gives null even while the list is still empty. route() comes last, when setting
// up has the new host.
void AppWindow::hostChanged()
{
    Host* host = m_app.host();
    QObject::disconnect(m_phaseWatch);
    if (host)
        m_phaseWatch = connect(&host->connection(), &CarConnection::phaseChanged, this, &AppWindow::route);
    if (m_bar)
        m_bar->setHost(host, &m_app);
    m_setup->setHost(host);
    for (const PlaceRow& row : placeRows())
        if (m_placeScreens.value(static_cast<int>(row.place)))
            (this->*row.follow)(host);
    route();
}

// Hands over the newest stats at once, if there are any, and again at each change. Each call adds
// a connection, so a second one for the same host would feed the screen twice per change. The
// connection ends with either the car's connection or the screen.
void AppWindow::feedSettings(Host* host)
{
    if (!host || !m_settingsScreen)
        return;
    if (const std::optional<CarStats>& stats = host->connection().stats())
        m_settingsScreen->setNewestStats(*stats);
    connect(&host->connection(), &CarConnection::statsChanged, m_settingsScreen, [this, host] {
        if (const std::optional<CarStats>& stats = host->connection().stats())
            m_settingsScreen->setNewestStats(*stats);
    });
}

void AppWindow::settingChanged(const QString& key)
{
    const HostSettings settings(m_app.defaults());
    if (key == u"server") {
        // A new address gets a new host; no address keeps the one that runs until the next start.
        const std::optional<QUrl> server = settings.server();
        // Starts again only for a different address, or when there is no client yet; storing the
        // same address once more leaves the running host alone.
        if (server && (!m_app.client().link || m_app.client().base != *server))
            (void)m_app.start(); // a failure shows on setting up
    } else if (key == u"home") {
        if (Host* host = m_app.host())
            host->setHome(settings.home());
    } else if (key == u"currency" || key == u"homeRate" || key == u"gasPrice" || key == u"mpg") {
        // All four values feed the one set of rates, so a change to one passes the whole set
        // again.
        historyRates();
    }
}

void AppWindow::historyRates()
{
    if (!m_historyPlace)
        return;
    const HostSettings settings(m_app.defaults());
    m_historyPlace->setRates(settings.rates());
}

// Chooses between setting up and the places. It runs on host, token and connection phase changes
// and whenever setting up reports one, so it must be harmless to repeat.
void AppWindow::route()
{
    m_setup->refresh();
    if (m_setup->wantsScreen()) {
        m_outer->setCurrentWidget(m_setup);
        return;
    }
    // Before the places page exists place() answers car, so that is the first screen built; later
    // this makes sure the current one is there.
    buildPlace(place());
    // Already in front: leaving here keeps the focus where the user has it when a mere phase
    // change comes in.
    if (m_outer->currentWidget() == m_placesPage)
        return;
    // A place built after the setting-up screens comes after them in the focus chain, so
    // the focus would leave setting up into the place; it goes to the first tab, the top
    // of the window, as for places built with the window.
    QWidget* focus = focusWidget();
    // Remembered before the switch, because the focus is cleared next and could no longer be
    // asked.
    const bool focusLeavesSetup = focus && m_setup->isAncestorOf(focus);
    if (focusLeavesSetup)
        focus->clearFocus();
    m_outer->setCurrentWidget(m_placesPage);
    if (focusLeavesSetup)
        m_bar->tab(0)->setFocus();
}

bool AppWindow::showingSetup() const
{
    return m_outer->currentWidget() == m_setup;
}

// Switches only the inner stack. During setting up, Ctrl+3 therefore leaves setting up in front,
// and History is what appears once it is done. buildPlace() must come first, since it also creates
// the stack and the bar used after it.
void AppWindow::showPlace(Place place)
{
    const int index = static_cast<int>(place);
    buildPlace(place);
    m_places->setCurrentIndex(index);
    m_bar->tab(index)->setChecked(true);
}

AppWindow::Place AppWindow::place() const
{
    return m_places ? static_cast<Place>(m_places->currentIndex()) : Place::car;
}

void AppWindow::setPalette(Palette palette)
{
    Theme::set(this, Theme { palette });
    AppStyle::applyPalette(this);
}

void AppWindow::raiseWindow()
{
    // Takes away only the minimised flag, so a maximised window comes back maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void AppWindow::toggleVisible()
{
    // Qt counts a minimised window as visible, hence the second test: it is brought back, not
    // closed. close() runs through closeEvent(), so without closing to the tray this quits the
    // app.
    if (isVisible() && !isMinimized())
        close();
    else
        raiseWindow();
}

void AppWindow::saveGeometryNow()
{
    m_app.defaults().setValue(geometryKey, QString::fromLatin1(saveGeometry().toBase64()));
}

void AppWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).c().canvas);
    // Once in the window's life: AppSession starts the host on this signal.
    if (!m_painted) {
        m_painted = true;
        // Queued: the children paint after the window, within the same event.
        QMetaObject::invokeMethod(this, &AppWindow::firstPainted, Qt::QueuedConnection);
    }
}

// Installed on the application, so events for all its objects pass here; it only takes note of the
// quit and leaves handling to the base class.
bool AppWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        m_quitting = true;
    return QWidget::eventFilter(watched, event);
}

// Reached when the focused control did not take the key itself. The keypad's Enter carries the
// keypad modifier, which is therefore ignored; other modifiers leave the key to Qt. Auto-repeat is
// excluded so that holding Enter presses once.
void AppWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the focused button as Space does; Qt's buttons take only Space.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button && button->isEnabled()
        && !event->isAutoRepeat()) {
        button->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Three ways out. During a quit the close is accepted, as refusing it would hold up the quit. With
// closing to the tray the window hides and the app runs on. Otherwise closing means quitting, and
// that must be asked for: nameApplication() turned off Qt's quit on the last window closed.
void AppWindow::closeEvent(QCloseEvent* event)
{
    saveGeometryNow();
    if (m_quitting) {
        event->accept();
        return;
    }
    if (m_closeToTray) {
        hide();
        event->ignore();
        return;
    }
    event->accept();
    emit quitRequested();
}

void AppWindow::hideEvent(QHideEvent* event)
{
    // Also catches a hide that did not come through closeEvent(); after a close to the tray it
    // merely stores the geometry again.
    saveGeometryNow();
    QWidget::hideEvent(event);
}
