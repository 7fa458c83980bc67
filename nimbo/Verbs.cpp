#include "Verbs.h"

#include <QCommandLineParser>
#include <QTextStream>

QCommandLineOption helpOption()
{
    return { { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help.") };
}

QString verbHelp(QStringView verb, const QString& usage, const QCommandLineParser& parser)
{
    // Qt's first line names the program by its path; ours names the verb as it is typed.
    QString help = parser.helpText();
    help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo %1 %2").arg(verb, usage));
    return help;
}

int usageError(QStringView verb, const QString& message)
{
    QTextStream(stderr) << "nimbo " << verb << ": " << message << " Run `nimbo " << verb
                        << " --help` for the options.\n";
    return 2;
}
