#pragma once

#include <QCommandLineOption>
#include <QStringList>

#include <vector>

// The verbs of the nimbo program. Each takes its own arguments (without the verb)
// and returns the process exit status: 0 done, 1 unreadable input, 2 usage error.
struct Verb {
    const char* name;
    const char* summary;
    int (*run)(const QStringList& args);
};

// Tells on stderr, in one line, what is wrong with a verb's arguments ("nimbo VERB:
// MESSAGE") and where its options are explained; returns the usage-error status, 2.
int usageError(QStringView verb, const QString& message);

class QCommandLineParser;

// -h/--help as every verb offers it (Qt's own adds --help-all, which shows nothing of ours).
QCommandLineOption helpOption();
// A verb's --help, alike for every verb so that manual pages can be made from it:
// "Usage: nimbo VERB USAGE", the description, then the options and arguments as the
// parser lists them.
QString verbHelp(QStringView verb, const QString& usage, const QCommandLineParser& parser);
