#include "WidgetWindow.h"

#include "Foundation/Paths.h"
#include "Foundation/SettingsStore.h"
#include "NimboRing/RingGeometry.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <array>
#include <utility>

// Only an X11 window manager hears of workspaces and "show desktop" from a client.
#define NIMBO_X11 0
#if NIMBO_HAVE_XCB
#if QT_CONFIG(xcb)
#undef NIMBO_X11
#define NIMBO_X11 1
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif
#endif

namespace NimboWidget {

const QString WidgetWindow::positionKey = QStringLiteral("window.position");
const QString WidgetWindow::familyKey = QStringLiteral("window.family");

namespace {

QString familyName(Family family) { return family == Family::medium ? QStringLiteral("medium") : QStringLiteral("small"); }

QString defaultSnapshotPath()
{
    return Paths::configDir() + u'/' + WidgetSnapshot::suite + QStringLiteral(".conf");
}

#if NIMBO_X11
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// A request to the window manager about a mapped window, as the window manager spec has it.
void tellWindowManager(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::array<uint32_t, 5> data)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    std::free(tree);
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data.data(), sizeof(event.data.data32));
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
}
#endif

} // namespace

std::optional<Family> WidgetWindow::storedFamily(const SettingsStore& place)
{
    const QString name = place.value(familyKey).toString();
    if (name == u"small")
        return Family::small;
    if (name == u"medium")
        return Family::medium;
    return std::nullopt;
}

std::optional<QPoint> WidgetWindow::placement(const SettingsStore& place, QSize size, const QList<QRect>& screens)
{
    const QVariant stored = place.value(positionKey);
    if (!stored.canConvert<QPoint>())
        return std::nullopt;
    const QPoint corner = stored.toPoint();
    // A screen that was unplugged since must not leave the widget out of sight.
    const QRect window(corner, size);
    for (const QRect& screen : screens) {
        const QRect seen = screen.intersected(window);
        if (3 * qint64(seen.width()) * seen.height() >= qint64(size.width()) * size.height())
            return corner;
    }
    return std::nullopt;
}

WidgetWindow::WidgetWindow(Family family, double scale, SettingsStore& place, Provider provider, QString snapshotPath)
    : m_family(family)
    , m_scale(scale)
    , m_place(place)
    , m_provider(std::move(provider))
    , m_watcher(std::make_unique<SnapshotWatcher>(snapshotPath.isEmpty() ? defaultSnapshotPath() : snapshotPath))
{
    // On the desktop, under every other window; a tool window stays out of the taskbar.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnBottomHint);
    setWindowTitle(displayName);
    setAccessibleDescription(description);

    m_menu = new QMenu(this);
    auto* families = new QActionGroup(m_menu);
    families->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    m_small = m_menu->addAction(QStringLiteral("Small"));
    m_medium = m_menu->addAction(QStringLiteral("Medium"));
    for (QAction* action : { m_small, m_medium }) {
        action->setCheckable(true);
        families->addAction(action);
    }
    (m_family == Family::small ? m_small : m_medium)->setChecked(true);
    connect(m_small, &QAction::triggered, this, [this] { setFamily(Family::small); });
    connect(m_medium, &QAction::triggered, this, [this] { setFamily(Family::medium); });
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Quit")), &QAction::triggered, this, &QWidget::close);

    connect(m_watcher.get(), &SnapshotWatcher::changed, this, [this] { reload(); });
    // Relative times ("Read 5 minutes ago") age while the entry stays up.
    m_age.setInterval(60 * 1000);
    connect(&m_age, &QTimer::timeout, this, [this] { rebuild(); });
    m_age.start();
    reload();
}

WidgetWindow::~WidgetWindow() = default;

void WidgetWindow::setFamily(Family family)
{
    (family == Family::small ? m_small : m_medium)->setChecked(true);
    m_place.setValue(familyKey, familyName(family));
    if (family == m_family)
        return;
    m_family = family;
    reload();
}

void WidgetWindow::reload()
{
    m_entry = currentEntry(m_provider, m_family);
    rebuild();
}

void WidgetWindow::rebuild()
{
    m_view = std::make_unique<NimboWidgetView>(m_family, m_entry);
    setFixedSize((NimboWidgetView::familySize(m_family) * m_scale).toSize());
    setAccessibleName(ringAccessibilityLabel(m_view->content().ringLevel, m_view->content().ringMood));
    update();
}

void WidgetWindow::showOnDesktop()
{
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    if (const std::optional<QPoint> corner = placement(m_place, size(), screens))
        move(*corner);
    stickToDesktop();
}

void WidgetWindow::stickToDesktop()
{
#if NIMBO_X11
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        show();
        return;
    }
    // A desktop window: "show desktop" leaves it, and the window manager keeps it in the
    // desktop's layer. Qt reads this type when the window's flags are set, so set them again.
    winId();
    QWindow* window = windowHandle();
    window->setProperty("_q_xcb_wm_window_type", 0x000002);
    const Qt::WindowFlags flags = window->flags();
    window->setFlags(flags | Qt::WindowDoesNotAcceptFocus);
    window->setFlags(flags);

    xcb_connection_t* c = x11->connection();
    const auto id = xcb_window_t(winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP");
    const uint32_t everyDesktop = 0xFFFFFFFF;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 3> states { atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
        atom(c, "_NET_WM_STATE_SKIP_PAGER") };
    // Read when the window is mapped (Qt adds its own states to these); the messages below
    // are for a window manager that has the window already.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, states.size(), states.data());
    show();
    const uint32_t add = 1, fromApplication = 1;
    tellWindowManager(c, id, desktop, { everyDesktop, fromApplication, 0, 0, 0 });
    tellWindowManager(c, id, state,
        { add, atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_BELOW"), fromApplication, 0 });
    tellWindowManager(c, id, state,
        { add, atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"), fromApplication, 0 });
    xcb_flush(c);
#else
    show();
#endif
}

std::optional<QString> missingDesktop(const QByteArray& platformSpec)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QByteArray platform = platformSpec.split(':').first();
    static const QByteArrayList windowless { "offscreen", "minimal", "vnc", "linuxfb", "eglfs", "minimalegl" };
    if (windowless.contains(platform))
        return std::nullopt;
    const QString noDisplay = QStringLiteral(
        "needs a desktop session to show its window, and there is none here (no display). "
        "Use --render FILE to draw the widget into a PNG instead.");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform == "wayland")
        return wayland ? std::nullopt : std::optional(noDisplay);
    if (platform == "xcb" || (platform.isEmpty() && !wayland)) {
        if (!x11)
            return noDisplay;
#if NIMBO_X11
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const bool answers = xcb_connection_has_error(c) == 0;
        xcb_disconnect(c);
        if (!answers)
            return QStringLiteral("needs a desktop session to show its window, and the display \"%1\" does not "
                                  "answer. Use --render FILE to draw the widget into a PNG instead.")
                .arg(qEnvironmentVariable("DISPLAY"));
#endif
    }
#else
    Q_UNUSED(platformSpec);
#endif
    return std::nullopt;
}

void WidgetWindow::savePosition() { m_place.setValue(positionKey, pos()); }

void WidgetWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.scale(m_scale, m_scale);
    m_view->paint(p, NimboWidgetView::familySize(m_family));
}

// A frameless window moves by dragging it anywhere.
void WidgetWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_dragFrom = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void WidgetWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragFrom && (e->buttons() & Qt::LeftButton))
        move(e->globalPosition().toPoint() - *m_dragFrom);
}

void WidgetWindow::mouseReleaseEvent(QMouseEvent*)
{
    if (std::exchange(m_dragFrom, std::nullopt))
        savePosition();
}

void WidgetWindow::contextMenuEvent(QContextMenuEvent* e) { m_menu->popup(e->globalPos()); }

void WidgetWindow::closeEvent(QCloseEvent* e)
{
    savePosition();
    QWidget::closeEvent(e);
    emit closed();
}

} // namespace NimboWidget
