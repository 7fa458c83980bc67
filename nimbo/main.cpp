#include "Verbs.h"

#include "Foundation/Paths.h"
#include "Foundation/Version.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
void printUsage(FILE* to)
{
    QTextStream out(to);
    out << "Usage: nimbo VERB [options]\nNimbo, the desktop companion of your electric car. Run `nimbo VERB "
           "--help` for the options of a verb.\n\nOptions:\n  -h, --help  Show this help.\n  --version   Show the "
           "version.\n\nVerbs:\n";
    for (const Verb& v : verbs())
        out << "  " << QString::fromLatin1(v.name).leftJustified(12) << QString::fromLatin1(v.summary) << '\n';
}

const Verb* findVerb(const char* name)
{
    for (const Verb& v : verbs())
        if (std::strcmp(v.name, name) == 0)
            return &v;
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0
        || std::strcmp(argv[1], "help") == 0) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("nimbo %s\n", qPrintable(Version::number()));
        return 0;
    }
    const Verb* verb = findVerb(argv[1]);
    if (!verb) {
        std::fprintf(stderr, "nimbo: unknown verb \"%s\". Run `nimbo --help` for the list.\n", argv[1]);
        return 2;
    }
    QCoreApplication::setApplicationName(QStringLiteral("nimbo"));
    QCoreApplication::setApplicationVersion(Version::number());
    // Drawing verbs still run on a machine without a display (CI, a fresh server).
    if (verb->gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (verb->gui)
        Paths::prepareRuntimeDir();
    std::unique_ptr<QCoreApplication> app
        = verb->gui ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    return verb->run(QCoreApplication::arguments().mid(2));
}
