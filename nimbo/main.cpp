/*
 * Looks up the first argument in a table of verbs, hands that verb the remaining arguments and
 * returns its exit status. The table is joined from rows written here and those of ConnectionVerbs
 * and StoreVerbs, and serves both the help list and the lookup, so a row added to it appears in
 * both. Help, the version and unknown verbs are dealt with before the application object is built.
 */
#include "ConnectionVerbs.h"
#include "StoreVerbs.h"
#include "Verbs.h"

#include "Foundation/TerminalText.h"
#include "Foundation/Version.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <vector>

// Declared here without a header, so a definition with other parameters shows up only when
// linking.
int runDecode(const QStringList& args);
int runDemo(const QStringList& args);
int runHistory(const QStringList& args);
int runRun(const QStringList& args);
int runSettings(const QStringList& args);
int runStatement(const QStringList& args);
int runSessions(const QStringList& args);
int runSavings(const QStringList& args);
int runTrends(const QStringList& args);

namespace {
// The table, in the order `nimbo --help` lists them; each theme brings its own rows.
const std::vector<Verb>& verbs()
{
    // Built on the first call and kept until the program ends, so the pointers findVerb() gives
    // out stay valid.
    static const std::vector<Verb> table = [] {
        std::vector<Verb> all {
            { "decode", "Decode one vehicle-data document and show every statistic or why it is missing", runDecode },
            { "demo", "Walk through Nimbo against a simulated car started inside this program", runDemo },
            { "run", "Run the host: follow the car, keep the readings log and the widget current", runRun },
            { "history", "This month's sessions with prices, savings, trends, software and statement", runHistory },
            { "settings", "View and change the host's settings (server, home, rates, palette)", runSettings },
        };
        for (auto&& theme : { ConnectionVerbs::verbs(), StoreVerbs::verbs() })
            all.insert(all.end(), theme.begin(), theme.end());
        all.insert(all.end(),
            {
                { "statement", "Total a month's drives and charges and compare the cost with a gasoline car",
                    runStatement },
                { "sessions", "List the charging sessions in a readings file, each with its price", runSessions },
                { "savings", "Work out what driving electric saved against a gas car", runSavings },
                { "trends", "Show daily tyre pressures and full-charge range, and the software history", runTrends },
            });
        return all;
    }();
    return table;
}

void printUsage(FILE* to)
{
    QTextStream out(to);
    out << "Usage: nimbo VERB [options]\nNimbo, the desktop companion of your electric car. Run `nimbo VERB "
           "--help` for the options of a verb.\n\nOptions:\n  -h, --help  Show this help.\n  --version   Show the "
           "version.\n\nVerbs:\n";
    // Pads names to 12 columns: "demo" gets eight spaces. A name of 12 or more letters would run
    // straight into its summary.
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
    // argc is tested first, so argv[1] is read only when it exists. A bare `nimbo` is a usage
    // error, with the list on standard error and status 2; help that was asked for goes to
    // standard output with 0.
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
    QCoreApplication app(argc, argv);
    TerminalText::escapeLogLines();
    // Drops the program and the verb: `nimbo trends --days 7` passes on "--days" and "7".
    return verb->run(QCoreApplication::arguments().mid(2));
}
