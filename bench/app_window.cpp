// nimbo-app's start up to its window's first paint, as its main() starts it, on the config
// folder of NIMBO_CONFIG_DIR; a device token comes from NIMBO_DEVICE_TOKEN.
#include "AppSession.h"
#include "FirstPaint.h"

#include "Foundation/Paths.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    Paths::prepareRuntimeDir();
    QApplication application(argc, argv);
    AppSession::nameApplication();
    AppSession::loadFonts();
    AppSession session;
    QTextStream err(stderr);
    if (session.claim(err))
        return 1;
    session.open();
    FirstPaint watch(session.window(), true);
    session.show();
    return QApplication::exec();
}
