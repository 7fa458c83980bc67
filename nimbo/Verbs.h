#pragma once

// The verb layer of nimbo. Every verb reads its command line through a VerbContext,
// which gives it -h/--help, --server and --json where it offers them, one way of reading
// options, usage errors and exit statuses: 0 done, 1 failed (unreadable input, an
// unanswered server), 2 usage error.

#include <QCommandLineParser>
#include <QCoroTask>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class JSONTree;
class LiveService;

// A row of `nimbo --help`: the verb's name, its summary, and what runs it with its
// arguments (those after the verb).
struct Verb {
    const char* name;
    const char* summary;
    std::function<int(const QStringList& args)> run;
};

class VerbContext {
public:
    // usage: what follows "nimbo VERB" on --help's first line; about: its description.
    VerbContext(QString verb, QString usage, QString about);

    QString verb() const { return m_verb; }

    // The command line the verb offers, in the order --help lists it (after -h, --help).
    void offerServer();
    void offerJson(const QString& help);
    void option(
        const QString& name, const QString& help, const QString& valueName = {}, const QString& defaultValue = {});
    void positional(const QString& name, const QString& help, const QString& syntax = {});
    // A --help of the verb's own instead of the one made from the options.
    void setHelp(QString text) { m_helpText = std::move(text); }

    // How many arguments that are not options the verb takes at most; the default is none.
    static constexpr qsizetype anyCount = -1;
    // Reads the arguments: options as --name, -name, --name=value or --name value, "--"
    // before arguments that look like options, and "-" or a negative number as an
    // argument. Nothing when the verb goes on; else its exit status once --help (0) or
    // the usage error (2) has been printed.
    std::optional<int> parse(const QStringList& args, qsizetype maxPositionals = 0);

    bool isSet(const QString& name) const { return m_values.count(name) > 0; }
    // The last value given (else the default), and every value given.
    QString value(const QString& name) const;
    QStringList values(const QString& name) const;
    const QStringList& positionals() const { return m_positionals; }
    bool json() const { return isSet(QStringLiteral("json")); }

    // A number option; one that is not a finite number, or a required one missing, is a
    // usage error (see failed()).
    std::optional<double> number(const QString& name, bool required);
    // A required option's value; missing or empty, it is a usage error.
    QString required(const QString& name);

    // Tells on stderr, in one line, what is wrong with the arguments ("nimbo VERB: MESSAGE")
    // and where the options are explained; gives 2. Only the first problem is told.
    int usageError(const QString& message);
    // Tells why the verb could not do its work ("nimbo VERB: MESSAGE"); gives 1.
    int fail(const QString& message);
    bool failed() const { return m_exit != 0; }
    int exitCode() const { return m_exit; }

    // The server: --server, else $NIMBO_SERVER, else the `server` setting; nothing when
    // none is set. One that may not be used (plain http to another machine would carry
    // the token in clear) is told, naming where it came from, with failed() and status 2.
    std::optional<QUrl> server();
    // The server a verb cannot do without: nothing, once told why (status 2), when none
    // is set or the one set may not be used.
    std::optional<QUrl> requiredServer();
    // A client of requiredServer().
    std::shared_ptr<LiveService> service();

    // The tree as one line of JSON on standard output; 0, or 1 once told why it cannot be.
    int printJson(const JSONTree& tree);

private:
    struct Declared {
        QString name;
        bool takesValue = false;
        QString defaultValue;
    };
    const Declared* declared(const QString& name) const;
    QString helpText() const;

    QString m_verb;
    QString m_usage;
    QCommandLineParser m_help; // only formats --help
    std::vector<Declared> m_declared;
    std::map<QString, QStringList> m_values;
    QStringList m_positionals;
    std::optional<QString> m_helpText;
    int m_exit = 0;
};

// Runs the task on the event loop until it ends and gives its value.
int runToEnd(QCoro::Task<int> task);

// One line of compact JSON on standard output; false, with "nimbo VERB: why" on standard
// error, when the tree cannot be written (a number too large for JSON, say).
bool printJson(const JSONTree& tree, const QString& verb);
// A line on standard output, and "nimbo VERB: MESSAGE" on standard error; whatever came
// from outside in them cannot start another line.
void printLine(const QString& line);
void printError(const QString& verb, const QString& message);

// Seconds since 1970, the unit of every time the verbs print.
double unixSeconds(double millisSince1970);
