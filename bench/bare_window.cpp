// The baseline of the app window's start: a bare Qt Widgets window of the same size,
// shown, ending at its first paint.
#include "FirstPaint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(760, 640);
    FirstPaint watch(window, true);
    window.show();
    return QApplication::exec();
}
