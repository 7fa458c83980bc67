#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <span>

#include "Design/Palette.h"

class AppHost;
class QBoxLayout;
class CarScreen;
class CommandsScreen;
class HistoryPlace;
class Host;
class QStackedWidget;
class Readout;
class SettingsScreen;
class SetupView;
class Text;

// One of the four places along the top bar: its name, and an accent line under it when current.
class PlaceTab : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlaceTab(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool m_keyboardFocus = false;
};

// The top bar: the car's name, its mood, how long ago it was read, and the places.
class TopBar : public QWidget {
    Q_OBJECT

public:
    // One tab a place, named in the window's order.
    explicit TopBar(const QStringList& places, QWidget* parent = nullptr);

    void setHost(Host* host, AppHost* app);
    PlaceTab* tab(int index) const { return m_tabs.at(index); }
    QString readText() const;
    // How the link to Nimbo's server stands, with the full sentence as its tooltip.
    Readout* linkReadout() const { return m_link; }

    // The places sit under the car's line: the window is too narrow for one line.
    bool stacked() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    void refreshTexts();
    void refreshLink();
    // The age text changes at most once a minute: the timer fires only then.
    void scheduleAge();

    QPointer<Host> m_host;
    AppHost* m_app = nullptr;
    QBoxLayout* m_rows = nullptr;
    Text* m_name = nullptr;
    Readout* m_mood = nullptr;
    Readout* m_read = nullptr;
    Readout* m_link = nullptr;
    QList<PlaceTab*> m_tabs;
    QTimer m_ageTimer;
};

// The app's one window: the setting-up screens until the car is set up, then the four
// places under the top bar. Closing it leaves the app in the tray when there is one; a
// quit of the application (Ctrl+Q, the tray's Quit, a signal, the desktop's logout)
// closes it for good.
class AppWindow : public QWidget {
    Q_OBJECT

public:
    enum class Place { car, commands, history, settings };

    explicit AppWindow(AppHost& app, QWidget* parent = nullptr);
    ~AppWindow() override;

    static constexpr QSize minimumWindow { 560, 480 };
    static constexpr QSize firstWindow { 760, 640 };
    // Room kept beside the window's contents for the window manager's title bar and borders.
    static constexpr QSize decoration { 8, 40 };
    // Where a window asked for at `wanted` goes so that all of it, title bar included, lies
    // inside the screen's `available` area: moved in first, made smaller only if need be.
    static QRect fitted(const QRect& wanted, const QRect& available);

    void showPlace(Place place);
    Place place() const;
    bool showingSetup() const;

    TopBar* topBar();
    SetupView* setup() const { return m_setup; }
    // A place's screen is built the first time it is shown or asked for here, so the
    // window appears without building the places the owner has not opened yet; the top
    // bar and the places' pages are built with the first of them, so a window that opens
    // on setting up builds none.
    CarScreen* car();
    CommandsScreen* commands();
    HistoryPlace* history();
    SettingsScreen* settings();

    // Recolours every screen of the window at once.
    void setPalette(Palette palette);
    // With a tray, closing the window hides it; without one, closing quits.
    void setCloseToTray(bool on) { m_closeToTray = on; }
    // Shows the window, brings it to the front and gives it focus.
    void raiseWindow();
    void toggleVisible();
    void saveGeometryNow();

signals:
    void quitRequested();
    // Once, after the window's first paint has been handled: what can wait until the
    // window is on screen (the host's start) starts then.
    void firstPainted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void hostChanged();
    void route();
    // The settings screen stored a new value: the host and the history follow the ones they hold.
    void settingChanged(const QString& key);
    void historyRates();
    // The settings screen shows the newest statistics of the host's car.
    void feedSettings(Host* host);
    QWidget* makePlace(const QString& name);
    void buildPlaces();
    void buildPlace(Place place);

    // The window's places, in the order of Place and of the tabs (Ctrl+1 is the first):
    // a new place is a row here, its builder and what it takes from a new host.
    struct PlaceRow {
        Place place;
        const char16_t* name; // the tab's text and the page's name
        // Makes the place's screen on its page, wired to the window; called once.
        QWidget* (AppWindow::*build)(QWidget* page);
        // Hands a built screen the host that runs now.
        void (AppWindow::*follow)(Host* host);
    };
    static std::span<const PlaceRow> placeRows();
    QWidget* buildCar(QWidget* page);
    QWidget* buildCommands(QWidget* page);
    QWidget* buildHistory(QWidget* page);
    QWidget* buildSettings(QWidget* page);
    void followCar(Host* host);
    void followCommands(Host* host);
    void followHistory(Host* host);

    AppHost& m_app;
    TopBar* m_bar = nullptr;
    QStackedWidget* m_outer = nullptr; // setup or places
    QStackedWidget* m_places = nullptr;
    SetupView* m_setup = nullptr;
    // The places' pages, in the order of Place; each holds its screen once built.
    QList<QWidget*> m_placePages;
    QList<QWidget*> m_placeScreens;
    CarScreen* m_car = nullptr;
    CommandsScreen* m_commands = nullptr;
    SettingsScreen* m_settingsScreen = nullptr;
    HistoryPlace* m_historyPlace = nullptr;
    QWidget* m_placesPage = nullptr;
    bool m_closeToTray = false;
    // The application is quitting: a close is not turned into hiding, which would stop the quit.
    bool m_quitting = false;
    bool m_painted = false;
    QMetaObject::Connection m_phaseWatch;
};
