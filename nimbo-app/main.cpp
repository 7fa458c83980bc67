// nimbo-app: Nimbo's host with windows.
#include "AppSession.h"
#include "Tour.h"

#include "Foundation/CompanionProgram.h"
#include "Foundation/Paths.h"
#include "NimboWidget/NimboWidgetView.h"
#include "NimboWidget/WidgetWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const description
    = "Nimbo's window: sets up the connection to your car, shows the car, its commands and\n"
      "alerts, and keeps the readings log and the widget's snapshot current while it runs,\n"
      "as `nimbo run` does. One host runs per config folder; starting the app again shows\n"
      "the window of the one that runs.";

} // namespace

int main(int argc, char** argv)
{
    Paths::prepareRuntimeDir();
    // The tour (nimbo-app-tour, which this process becomes) draws into files: it needs no
    // screen, and its pictures do not depend on one. Nor do the help and the version.
    bool tour = false;
    bool windowless = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        tour = tour || arg == "--tour";
        windowless = windowless || arg == "--help" || arg == "-h" || arg == "--version";
    }
    if (tour || windowless) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (NimboWidget::missingDesktop(qgetenv("QT_QPA_PLATFORM"))) {
        // Without a display Qt would abort in the application's constructor.
        std::fprintf(stderr,
            "nimbo-app: needs a desktop session to show its window, and there is none here. "
            "On a machine without a desktop, `nimbo run` keeps the host running.\n");
        return 1;
    }
    QApplication application(argc, argv);
    AppSession::nameApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({ QStringLiteral("tour"),
        QStringLiteral("Walk through the screens against a simulated car inside this process and save each as a "
                       "PNG in DIR, with accessibility.json; nothing of your own settings or keychain is used."),
        QStringLiteral("DIR") });
    parser.addOption({ QStringLiteral("scale"), QStringLiteral("Pixels per point of the tour's pictures (default 1)."),
        QStringLiteral("N"), QStringLiteral("1") });
    QTextStream err(stderr);
    if (!parser.parse(QApplication::arguments())) {
        err << "nimbo-app: " << parser.errorText() << " Run `nimbo-app --help` for the options.\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt's first line names the program by the path it was started from.
        QString help = parser.helpText();
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo-app [options]"));
        QTextStream(stdout) << help;
        return 0;
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        err << "nimbo-app: unexpected argument \"" << parser.positionalArguments().first()
            << "\". Run `nimbo-app --help` for the options.\n";
        return 2;
    }
    const QString scale = parser.value(QStringLiteral("scale"));
    if (const Result<double> valid = tourScale(scale); !valid) {
        err << "nimbo-app: " << valid.error().message << '\n';
        return 2;
    }
    // The tour runs the reference server in the process: nimbo-app-tour, the program that
    // has it, takes this process's place, so that the app's own start never loads it.
    if (parser.isSet(QStringLiteral("tour"))) {
        return CompanionProgram::become(QStringLiteral("nimbo-app-tour"),
            { QStringLiteral("--tour"), parser.value(QStringLiteral("tour")), QStringLiteral("--scale"), scale },
            QStringLiteral("nimbo-app"));
    }

    AppSession::loadFonts();

    AppSession session;
    if (const std::optional<int> exit = session.claim(err))
        return *exit;
    session.open();
    session.show();
    return QApplication::exec();
}
