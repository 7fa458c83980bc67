#pragma once

#include "Entry.h"
#include "NimboWidget.h"
#include "NimboWidgetView.h"
#include "Provider.h"
#include "SnapshotWatcher.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QMenu;
class SettingsStore;

namespace NimboWidget {

// The widget on the desktop: a small frameless window that follows the snapshot the
// host stores, on every workspace and below the owner's windows, out of the taskbar
// and of "show desktop" where the window manager allows. Dragging moves it; its menu
// chooses the family and quits. Where it stands and its family are kept in `place`.
class WidgetWindow : public QWidget {
    Q_OBJECT

public:
    // Keys of `place`.
    static const QString positionKey; // "window.position": the top-left corner
    static const QString familyKey; // "window.family": "small" or "medium"

    // The family stored in `place`, if any.
    static std::optional<Family> storedFamily(const SettingsStore& place);
    // Where a window of `size` goes: the stored corner when the window would be seen
    // there on one of `screens` (a third of it at least), else nowhere in particular.
    static std::optional<QPoint> placement(const SettingsStore& place, QSize size, const QList<QRect>& screens);

    WidgetWindow(Family family, double scale, SettingsStore& place, Provider provider = Provider(),
        QString snapshotPath = {});
    ~WidgetWindow() override;

    Family family() const { return m_family; }
    QMenu* menu() const { return m_menu; }
    // Shows the window where it stood last, sticky on the X11 desktop.
    void showOnDesktop();

signals:
    // Quit was chosen or the window manager closed the window: the program ends.
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void setFamily(Family family);
    void reload();
    void rebuild();
    void savePosition();
    void stickToDesktop();

    Family m_family;
    double m_scale;
    SettingsStore& m_place;
    Provider m_provider;
    std::unique_ptr<SnapshotWatcher> m_watcher;
    Entry m_entry;
    std::unique_ptr<NimboWidgetView> m_view;
    QTimer m_age;
    std::optional<QPoint> m_dragFrom;
    QMenu* m_menu = nullptr;
    QAction* m_small = nullptr;
    QAction* m_medium = nullptr;
};

// Why a window cannot be shown on this platform (QT_QPA_PLATFORM's form, empty for the
// default): no display, or one that does not answer. Nothing when it can, or when the
// platform draws without a display.
std::optional<QString> missingDesktop(const QByteArray& platform);

} // namespace NimboWidget
