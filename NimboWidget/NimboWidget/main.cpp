// nimbo-widget: plays the desktop widget framework. It asks the provider for a timeline
// and draws its entry, into a PNG (--render) or in a small frameless desktop window
// that asks again whenever the stored snapshot changes.
#include "NimboWidgetView.h"
#include "Provider.h"
#include "WidgetWindow.h"

#include "Foundation/Paths.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/Version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

using namespace NimboWidget;

namespace {

// Messages go to standard error under the program's name, which leaves standard output to the help
// and version texts.
void complain(const QString& message)
{
    std::fprintf(stderr, "nimbo-widget: %s\n", qPrintable(message));
}

// The match is exact and case-sensitive: "Small" gives nothing, which check() turns into a usage
// error rather than a fallback.
std::optional<Family> familyNamed(const QString& name)
{
    if (name == u"small")
        return Family::small;
    if (name == u"medium")
        return Family::medium;
    return std::nullopt;
}

// Scans the raw arguments because main() needs the answer before any Qt application, and so any
// parsed command line, exists. Comparing nine characters accepts "--render=out.png" but not a
// longer word such as "--renderer". The help and version spellings are here so that both work
// without a display; they must keep step with the options addTo() registers.
bool wantsWindow(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--render") || !std::strncmp(a, "--render=", 9) || !std::strcmp(a, "--help")
            || !std::strcmp(a, "-h") || !std::strcmp(a, "--help-all") || !std::strcmp(a, "-v")
            || !std::strcmp(a, "--version"))
            return false;
    }
    return true;
}

// The command line as the options have it; nothing when it is a usage error, told on
// standard error.
struct Request {
    // check() uses this to refuse options that only go with --render; main() takes its branch from
    // wantsWindow().
    bool render = false;
    // Left empty, the default depends on the mode: small when rendering, the stored family and
    // then small for the window.
    std::optional<Family> family; // when given
    double scale = 1;
    std::optional<Date> now; // when given
    Palette palette = Palette::nimbo;
};

// The options are members so that addTo(), check() and main() refer to the same objects instead of
// repeating names. One const instance can fill several parsers, which main() needs when the
// display is missing.
struct Options {
    QCommandLineOption render { QStringLiteral("render"), QStringLiteral("Draw the entry into <file> (PNG) and exit."),
        QStringLiteral("file") };
    QCommandLineOption family { QStringLiteral("family"),
        QStringLiteral("small or medium (default: the one chosen last, else small)."), QStringLiteral("family") };
    QCommandLineOption scale { QStringLiteral("scale"), QStringLiteral("Pixels per point, from 0.25 to 8 (default: 1)."),
        QStringLiteral("N"), QStringLiteral("1") };
    QCommandLineOption snapshot { QStringLiteral("snapshot"),
        QStringLiteral("With --render: draw the snapshot stored in <file> (its stored JSON form) instead of the\n"
                       "one in the shared settings. A file that does not decode draws the empty snapshot."),
        QStringLiteral("file") };
    QCommandLineOption now { QStringLiteral("now"),
        QStringLiteral("With --render: draw as at this moment, in seconds since 1970 (default: the clock's now)."),
        QStringLiteral("seconds") };
    QCommandLineOption palette { QStringLiteral("palette"),
        QStringLiteral("With --render: the colours, nimbo or ember (default: nimbo)."), QStringLiteral("name") };

    void addTo(QCommandLineParser& parser) const
    {
        parser.setApplicationDescription(
            QStringLiteral("Nimbo's desktop widget: %1\n\n"
                           "Without --render, shows the widget in a small frameless window on the desktop, on every\n"
                           "workspace, that follows the snapshot the host stores in the shared settings (drag it to\n"
                           "move it; right-click for its size and Quit). It opens where you left it, in the size you\n"
                           "chose last. It needs a desktop session.\n"
                           "With --render, draws the current entry into a PNG file and exits; no display is needed.")
                .arg(description));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({ render, family, scale, snapshot, now, palette });
    }

    // Needs a parser already filled by addTo(). It uses parse(), which neither prints nor exits,
    // so main() chooses the exit status, and the parser keeps the values main() reads afterwards.
    // The first mistake found is reported and ends the check.
    std::optional<Request> check(QCommandLineParser& parser, const QStringList& arguments) const
    {
        if (!parser.parse(arguments)) {
            complain(parser.errorText() + QStringLiteral(" (see --help)"));
            return std::nullopt;
        }
        // Help and version skip the remaining checks, so "--help --scale 99" still shows the help.
        // main() acts on the parser here, not on this default request.
        if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version")))
            return Request {};
        if (!parser.positionalArguments().isEmpty()) {
            complain(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));
            return std::nullopt;
        }
        Request request;
        request.render = parser.isSet(render);
        if (parser.isSet(family)) {
            request.family = familyNamed(parser.value(family));
            if (!request.family) {
                complain(QStringLiteral("the family must be small or medium, not \"%1\"").arg(parser.value(family)));
                return std::nullopt;
            }
        }
        bool scaleOk = false;
        request.scale = parser.value(scale).toDouble(&scaleOk);
        if (!scaleOk || !(request.scale >= 0.25 && request.scale <= 8)) {
            complain(QStringLiteral("the scale must be a number from 0.25 to 8, not \"%1\"").arg(parser.value(scale)));
            return std::nullopt;
        }
        // Family and scale apply to both modes; these three do not. For example, "--now 0" alone
        // ends with "--now goes with --render".
        for (const QCommandLineOption* renderOnly : { &snapshot, &now, &palette })
            if (parser.isSet(*renderOnly) && !request.render) {
                complain(QStringLiteral("--%1 goes with --render").arg(renderOnly->names().first()));
                return std::nullopt;
            }
        if (parser.isSet(now)) {
            bool nowOk = false;
            const double seconds = parser.value(now).toDouble(&nowOk);
            if (!nowOk || !std::isfinite(seconds)) {
                complain(QStringLiteral("--now takes seconds since 1970, not \"%1\"").arg(parser.value(now)));
                return std::nullopt;
            }
            request.now = Date::fromUnixSeconds(seconds);
        }
        if (parser.isSet(palette)) {
            const auto named = fromRaw<Palette>(parser.value(palette).toStdString());
            if (!named) {
                complain(QStringLiteral("the palette must be nimbo or ember, not \"%1\"").arg(parser.value(palette)));
                return std::nullopt;
            }
            request.palette = *named;
        }
        return request;
    }
};

// The arguments without the ones the Qt application takes for itself ("-platform xcb").
QStringList ownArguments(int argc, char** argv)
{
    // Each of these is followed by a value, so the loop drops two arguments: "nimbo-widget
    // -platform xcb --scale 2" becomes "nimbo-widget --scale 2". Only the check made before the
    // application exists needs this; later QCoreApplication::arguments() comes without them.
    static const char* const qtOptions[] = { "-platform", "--platform", "-display", "--display", "-platformtheme",
        "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-style", "-stylesheet" };
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const bool qtOption = std::any_of(std::begin(qtOptions), std::end(qtOptions),
            [&](const char* option) { return std::strcmp(argv[i], option) == 0; });
        // Index 0 is always kept, because the parser takes the first element for the program's
        // name.
        if (i > 0 && qtOption) {
            ++i;
            continue;
        }
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// The command line outranks the environment, and the last of several -platform options wins. The
// loop stops one short of the end, so an option without its value is ignored. Empty means the
// default platform.
QByteArray platformAsked(int argc, char** argv)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform"))
            platform = argv[i + 1];
    return platform;
}

} // namespace

// The exit status is 2 for a usage error and 1 when the display, the snapshot file or the PNG
// fails.
int main(int argc, char** argv)
{
    // Decided first because it selects both the platform variable, which Qt reads while
    // constructing the application, and the application class.
    const bool window = wantsWindow(argc, argv);
    // Drawing into a file needs no display; the offscreen platform also starts fastest.
    if (!window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Options options;
    if (window) {
        // Without a display Qt aborts in the application's constructor: tell it first,
        // after any usage error, which is the caller's to fix before anything else.
        if (const std::optional<QString> missing = missingDesktop(platformAsked(argc, argv))) {
            QCommandLineParser parser;
            options.addTo(parser);
            // check() has already told the usage error, so only the status remains to be returned.
            if (!options.check(parser, ownArguments(argc, argv)))
                return 2;
            complain(*missing);
            return 1;
        }
    }
    Paths::prepareRuntimeDir();
    // Widgets require QApplication; drawing into an image needs only QGuiApplication. Declared
    // ahead of the window so that it is destroyed after it.
    std::unique_ptr<QGuiApplication> app(window ? new QApplication(argc, argv) : new QGuiApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("nimbo-widget"));
    QCoreApplication::setApplicationVersion(Version::number());

    QCommandLineParser parser;
    options.addTo(parser);
    const std::optional<Request> request = options.check(parser, QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt's first line names the program by the path it was started from.
        QString help = parser.helpText();
        // Replaces the text up to the first line break and keeps the break itself.
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo-widget [options]"));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    // showVersion() prints the name and version set above and exits the process, so nothing below
    // runs.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!request)
        return 2;
    const QCommandLineOption& renderOption = options.render;
    const QCommandLineOption& snapshotOption = options.snapshot;
    const double scale = request->scale;

    registerWidgetFonts();

    if (!window) {
        Provider::Loader load = [] { return WidgetSnapshot::load(); };
        if (parser.isSet(snapshotOption)) {
            QFile file(parser.value(snapshotOption));
            if (!file.open(QIODevice::ReadOnly)) {
                complain(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            // The bytes are captured by value, so the loader outlives the file and can be called
            // repeatedly without reading it again. An unreadable file ends the program, while one
            // that does not decode only yields no snapshot.
            load = [bytes]() -> std::optional<WidgetSnapshot> {
                auto decoded = Json::decode<WidgetSnapshot>(bytes);
                if (!decoded)
                    return std::nullopt;
                return std::move(decoded).value();
            };
        }
        // The provider and the view share this clock, so with --now the entry is chosen and drawn
        // as at the same moment.
        const Clock clock = request->now ? Clock([at = *request->now] { return at; }) : Clock(systemNow);
        const Provider provider(clock, load);
        const Family family = request->family.value_or(Family::small);
        const NimboWidgetView view(family, currentEntry(provider, family), colors(request->palette), clock());
        const QImage image = view.render(scale);
        // The format is named outright, so the file's extension has no say: "out.jpg" would still
        // hold PNG data.
        QImageWriter writer(parser.value(renderOption), "png");
        if (!writer.write(image)) {
            complain(QStringLiteral("cannot write %1: %2").arg(parser.value(renderOption), writer.errorString()));
            return 1;
        }
        return 0;
    }

    // The window keeps a reference to this store, so it must be declared first and outlive the
    // window.
    FileSettingsStore place(Paths::configDir() + QStringLiteral("/nimbo-widget.conf"));
    // A family given on the command line is stored like one picked in the menu, so the next start
    // without --family opens in it. check() has already limited the text to "small" or "medium".
    if (request->family)
        place.setValue(WidgetWindow::familyKey, parser.value(options.family));
    const Family family = request->family.value_or(WidgetWindow::storedFamily(place).value_or(Family::small));
    WidgetWindow widget(family, scale, place);
    // A tool window closing does not end the program by itself.
    QObject::connect(&widget, &WidgetWindow::closed, app.get(), &QCoreApplication::quit);
    widget.showOnDesktop();
    return app->exec();
}
