#include "Verbs.h"

#include "Client/LiveService.h"
#include "Foundation/HostSettings.h"
#include "Foundation/JSONTree.h"
#include "Foundation/ServerURL.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/TerminalText.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTextStream>

#include <cmath>

VerbContext::VerbContext(QString verb, QString usage, QString about)
    : m_verb(std::move(verb))
    , m_usage(std::move(usage))
{
    m_help.setApplicationDescription(about);
    // Qt's own --help adds --help-all, which shows nothing of ours.
    m_help.addOption({ { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help.") });
    m_declared.push_back({ QStringLiteral("h") });
    m_declared.push_back({ QStringLiteral("help") });
}

void VerbContext::offerServer()
{
    option(QStringLiteral("server"),
        QStringLiteral("The Nimbo server's address (default: $NIMBO_SERVER, else the \"server\" setting)."),
        QStringLiteral("URL"));
}

void VerbContext::offerJson(const QString& help)
{
    option(QStringLiteral("json"), help);
}

void VerbContext::option(
    const QString& name, const QString& help, const QString& valueName, const QString& defaultValue)
{
    m_help.addOption({ name, help, valueName, defaultValue });
    m_declared.push_back({ name, !valueName.isEmpty(), defaultValue });
}

void VerbContext::positional(const QString& name, const QString& help, const QString& syntax)
{
    m_help.addPositionalArgument(name, help, syntax);
}

const VerbContext::Declared* VerbContext::declared(const QString& name) const
{
    for (const Declared& d : m_declared)
        if (d.name == name)
            return &d;
    return nullptr;
}

QString VerbContext::helpText() const
{
    if (m_helpText)
        return *m_helpText;
    // Qt's first line names the program by its path; ours names the verb as it is typed.
    QString help = m_help.helpText();
    help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: nimbo %1 %2").arg(m_verb, m_usage));
    return help;
}

std::optional<int> VerbContext::parse(const QStringList& args, qsizetype maxPositionals)
{
    // The first problem is told, unless --help was asked for anywhere.
    std::optional<QString> problem;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool looksLikeOption = arg.size() > 1 && arg.startsWith(u'-') && !arg[1].isDigit() && arg[1] != u'.';
        if (optionsEnd || !looksLikeOption) {
            m_positionals << arg;
            continue;
        }
        if (arg == u"--") {
            optionsEnd = true;
            continue;
        }
        QString name = arg.mid(arg.startsWith(u"--") ? 2 : 1);
        std::optional<QString> value;
        if (const qsizetype eq = name.indexOf(u'='); eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        const Declared* option = declared(name);
        if (!option) {
            if (!problem)
                problem = QStringLiteral("unknown argument \"%1\".").arg(arg.section(u'=', 0, 0));
            continue;
        }
        if (name == u"h")
            name = QStringLiteral("help");
        if (!option->takesValue) {
            if (value && !problem)
                problem = QStringLiteral("--%1 takes no value.").arg(name);
            value = QString();
        } else if (!value) {
            if (i + 1 >= args.size()) {
                if (!problem)
                    problem = QStringLiteral("--%1 needs a value.").arg(name);
                continue;
            }
            value = args[++i];
        }
        m_values[name] << *value;
    }
    if (isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << helpText();
        return 0;
    }
    if (problem)
        return usageError(*problem);
    if (maxPositionals != anyCount && m_positionals.size() > maxPositionals)
        return usageError(QStringLiteral("unexpected argument \"%1\".").arg(m_positionals.value(maxPositionals)));
    return std::nullopt;
}

QString VerbContext::value(const QString& name) const
{
    if (const auto found = m_values.find(name); found != m_values.end())
        return found->second.last();
    const Declared* option = declared(name);
    return option ? option->defaultValue : QString();
}

QStringList VerbContext::values(const QString& name) const
{
    const auto found = m_values.find(name);
    return found == m_values.end() ? QStringList() : found->second;
}

std::optional<double> VerbContext::number(const QString& name, bool required)
{
    if (!isSet(name)) {
        if (required)
            usageError(QStringLiteral("--%1 is required.").arg(name));
        return std::nullopt;
    }
    bool ok = false;
    const double number = value(name).toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        usageError(QStringLiteral("--%1 needs a number, not \"%2\".").arg(name, value(name)));
        return std::nullopt;
    }
    return number;
}

QString VerbContext::required(const QString& name)
{
    const QString given = value(name);
    if (given.isEmpty())
        usageError(QStringLiteral("--%1 is required.").arg(name));
    return given;
}

int VerbContext::usageError(const QString& message)
{
    if (m_exit != 0)
        return m_exit;
    QTextStream(stderr) << "nimbo " << m_verb << ": " << message << " Run `nimbo " << m_verb
                        << " --help` for the options.\n";
    return m_exit = 2;
}

int VerbContext::fail(const QString& message)
{
    if (m_exit != 0)
        return m_exit;
    printError(m_verb, message);
    return m_exit = 1;
}

std::optional<QUrl> VerbContext::server()
{
    QString text, from;
    if (isSet(QStringLiteral("server"))) {
        text = value(QStringLiteral("server"));
        from = QStringLiteral("--server");
    } else if (const QString env = qEnvironmentVariable("NIMBO_SERVER"); !env.isEmpty()) {
        text = env;
        from = QStringLiteral("NIMBO_SERVER");
    } else if (const auto stored = HostSettings(*FileSettingsStore::app()).text(QStringLiteral("server"))) {
        text = *stored;
        from = QStringLiteral("the server setting");
    } else {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (Result<Done> allowed = checkServerURL(url); !allowed) {
        printError(m_verb, QStringLiteral("%1: %2").arg(from, allowed.error().message));
        m_exit = 2;
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> VerbContext::requiredServer()
{
    const std::optional<QUrl> base = server();
    if (!base && !failed()) {
        printError(m_verb,
            QStringLiteral(
                "No server given: pass --server URL, set NIMBO_SERVER or run `nimbo settings set server URL`."));
        m_exit = 2;
    }
    return base;
}

std::shared_ptr<LiveService> VerbContext::service()
{
    const std::optional<QUrl> base = requiredServer();
    if (!base)
        return nullptr;
    // Parented to the application so it outlives every request of the verb.
    auto* session = new QNetworkAccessManager(QCoreApplication::instance());
    return std::make_shared<LiveService>(*base, session);
}

int VerbContext::printJson(const JSONTree& tree)
{
    if (m_exit != 0)
        return m_exit;
    return ::printJson(tree, m_verb) ? 0 : (m_exit = 1);
}

namespace {
QCoro::Task<void> keep(QCoro::Task<int> task, int* code, bool* done)
{
    *code = co_await task;
    *done = true;
    QCoreApplication::exit(*code);
}
} // namespace

int runToEnd(QCoro::Task<int> task)
{
    int code = 1;
    bool done = false;
    auto runner = keep(std::move(task), &code, &done);
    if (!done)
        QCoreApplication::exec();
    return code;
}

bool printJson(const JSONTree& tree, const QString& verb)
{
    const auto bytes = tree.encode();
    if (!bytes) {
        printError(verb, bytes.error().message);
        return false;
    }
    QTextStream(stdout) << *bytes << '\n';
    return true;
}

void printLine(const QString& line)
{
    QTextStream(stdout) << TerminalText::escaped(line) << '\n';
}

void printError(const QString& verb, const QString& message)
{
    QTextStream(stderr) << "nimbo " << verb << ": " << TerminalText::escaped(message) << '\n';
}

double unixSeconds(double millisSince1970)
{
    return millisSince1970 / 1000;
}
