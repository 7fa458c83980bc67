// nimbo-app-tour: what `nimbo-app --tour DIR [--scale N]` becomes. The app against the
// reference server's simulated car inside this process, walked through its screens; the
// app itself never loads the server.
#include "AppSession.h"
#include "Tour.h"

#include "Foundation/Paths.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int tourTimeLimitSeconds = 240;

QCoro::Task<void> walk(AppTour* tour)
{
    QApplication::exit(co_await tour->run());
}

int runTour(const QString& outDir, double scale)
{
    QTextStream out(stdout);
    AppTour tour(outDir, scale, out);
    // A walk that hangs must not hang CI with it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        out << "The tour did not finish within " << tourTimeLimitSeconds << " seconds.\n";
        QApplication::exit(1);
    });
    watchdog.start(tourTimeLimitSeconds * 1000);
    QTimer::singleShot(0, [&] { walk(&tour); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    Paths::prepareRuntimeDir();
    // Still pictures: the entrances only fade and the ring does not breathe. The pictures
    // need no screen and do not depend on one.
    qputenv("NIMBO_REDUCE_MOTION", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    AppSession::nameApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The walk of `nimbo-app --tour DIR [--scale N]`: run that instead."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(
        { QStringLiteral("tour"), QStringLiteral("Save the screens' pictures in DIR."), QStringLiteral("DIR") });
    parser.addOption({ QStringLiteral("scale"), QStringLiteral("Pixels per point of the pictures (default 1)."),
        QStringLiteral("N"), QStringLiteral("1") });
    QTextStream err(stderr);
    if (!parser.parse(QApplication::arguments())) {
        err << "nimbo-app-tour: " << parser.errorText() << " Run `nimbo-app --tour DIR` instead.\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo-app-tour --tour DIR [--scale N]"));
        QTextStream(stdout) << help;
        return 0;
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.isSet(QStringLiteral("tour")) || !parser.positionalArguments().isEmpty()) {
        err << "nimbo-app-tour: Run `nimbo-app --tour DIR` instead.\n";
        return 2;
    }
    const Result<double> scale = tourScale(parser.value(QStringLiteral("scale")));
    if (!scale) {
        err << "nimbo-app: " << scale.error().message << '\n';
        return 2;
    }
    AppSession::loadFonts();
    return runTour(parser.value(QStringLiteral("tour")), *scale);
}
