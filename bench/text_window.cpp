// The floor of any window that shows text: the bare window with one line in a QLabel, which
// makes Qt build its font database and load a face. Ends at its first paint.
#include "FirstPaint.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(760, 640);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("Nimbo's server")));
    FirstPaint watch(window, true);
    window.show();
    return QApplication::exec();
}
