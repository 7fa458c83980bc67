// nimbo-app's start up to its window's first paint, as its main() starts it, on the config
// folder of NIMBO_CONFIG_DIR and with a keychain of this process alone.
#include "AppStart.h"
#include "AppWindow.h"
#include "FirstPaint.h"

#include "NimboWidget/NimboWidgetView.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    NimboWidget::registerWidgetFonts();
    AppHost app(appStartOptions());
    AppWindow window(app);
    FirstPaint watch(window, true);
    QObject::connect(&window, &AppWindow::firstPainted, &app, &AppHost::start, Qt::SingleShotConnection);
    window.show();
    return QApplication::exec();
}
