/*
 * Reads the command line and the input files for verbs that work from a readings file. A verb adds
 * its own options, calls parse, then fetches numbers and calls readInputs; rows() needs the log
 * that readInputs creates, so it must not be called before that succeeded. Problems are kept in
 * one exit status, m_exit: 1 for input that cannot be read, and for a bad command line whatever
 * usageError returns.
 */
#include "HistoryVerbs.h"
#include "Verbs.h"

#include "Foundation/InputFile.h"
#include "Foundation/TerminalText.h"
#include "History/Money.h"

#include <QTextStream>

#include <cmath>

#include <unistd.h>

HistoryVerb::HistoryVerb(const char* name, const QString& description)
    : m_name(QString::fromLatin1(name))
{
    m_parser.setApplicationDescription(description);
    // Makes -json mean --json; by default Qt would read it as the single letters j, s, o and n.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption({ QStringLiteral("json"), QStringLiteral("Print JSON for machines instead of text.") });
    m_parser.addOption({ QStringLiteral("locale"),
        QStringLiteral("Write numbers and money as in the locale NAME, such as en_US (default: yours)."),
        QStringLiteral("NAME") });
    m_parser.addOption(helpOption());
    addValue(
        QStringLiteral("log"), QStringLiteral("FILE"), QStringLiteral("The readings file (one JSON row per line)."));
}

void HistoryVerb::addValue(const QString& name, const QString& valueName, const QString& help)
{
    m_parser.addOption({ name, help, valueName });
}

bool HistoryVerb::parse(const QStringList& args)
{
    // The parser skips the first entry as the program's name, so one is put in front. parse() is
    // used and not process(), which would end the program itself on an error.
    if (!m_parser.parse(QStringList { QStringLiteral("nimbo ") + m_name } + args)) {
        usage(m_parser.errorText());
        return false;
    }
    if (m_parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << verbHelp(m_name, QStringLiteral("[options]"), m_parser);
        // Help also gives false, but with status 0, so failed() stays false: callers must go by
        // the result of parse.
        m_exit = 0;
        return false;
    }
    if (!m_parser.positionalArguments().isEmpty()) {
        usage(QStringLiteral("unexpected argument \"%1\".").arg(m_parser.positionalArguments().first()));
        return false;
    }
    return true;
}

QString HistoryVerb::locale() const
{
    const QString chosen = m_parser.value(QStringLiteral("locale"));
    return chosen.isEmpty() ? Money::userLocale() : chosen;
}

// Gives nothing both for an option left out and for a bad value; failed() tells the two apart.
std::optional<double> HistoryVerb::number(const QString& name, bool required)
{
    if (!m_parser.isSet(name)) {
        if (required)
            usage(QStringLiteral("--%1 is required.").arg(name));
        return std::nullopt;
    }
    bool ok = false;
    const double value = m_parser.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        usage(QStringLiteral("--%1 needs a number, not \"%2\".").arg(name, m_parser.value(name)));
        return std::nullopt;
    }
    return value;
}

bool HistoryVerb::readInputs(bool withReceipts)
{
    // An earlier problem, such as a bad number, has been reported already; reading files would
    // only add to it.
    if (failed())
        return false;
    const QString path = m_parser.value(QStringLiteral("log"));
    if (path.isEmpty()) {
        usage(QStringLiteral("--log is required."));
        return false;
    }
    // The log reads what it can and skips the rest; only whether it can be read at all is an error here.
    const auto fd = InputFile::openRegular(path);
    // Opened just to learn whether it can be read; the descriptor is closed again and the log gets
    // the path.
    if (!fd) {
        unreadable(QStringLiteral("cannot read the readings file %1: %2").arg(path, fd.error().message));
        return false;
    }
    ::close(*fd);
    // Loading never prunes, so the clock plays no part.
    m_log = std::make_unique<ReadingsLog>(path, systemNow);

    // Leaving out --receipts is no error: the list stays empty.
    if (!withReceipts || !m_parser.isSet(QStringLiteral("receipts")))
        return true;
    const QString receiptsPath = m_parser.value(QStringLiteral("receipts"));
    const auto receipts = InputFile::read(receiptsPath);
    if (!receipts) {
        unreadable(QStringLiteral("cannot read the receipts file %1: %2").arg(receiptsPath, receipts.error().message));
        return false;
    }
    // A file that opens but does not hold a list of receipts ends with status 1, like one that
    // cannot be read.
    auto decoded = Json::decode<std::vector<SuperchargerSession>>(*receipts);
    if (!decoded) {
        unreadable(QStringLiteral("the receipts file %1 is not a list of receipts: %2")
                       .arg(receiptsPath, decoded.error().message));
        return false;
    }
    m_receipts = std::move(decoded).value();
    return true;
}

// Reports the first problem only: later calls print nothing and return the status already set.
int HistoryVerb::usage(const QString& message)
{
    if (m_exit != 0)
        return m_exit; // one line: the first problem
    m_exit = usageError(m_name, message);
    return m_exit;
}

int HistoryVerb::unreadable(const QString& message)
{
    QTextStream(stderr) << "nimbo " << m_name << ": " << TerminalText::escaped(message) << '\n';
    m_exit = 1;
    return m_exit;
}

// Encodes before printing, so a failure leaves standard output empty and gives status 1.
int HistoryVerb::printJson(const JSONTree& tree)
{
    const auto bytes = tree.encode();
    if (!bytes)
        return unreadable(bytes.error().message);
    QTextStream(stdout) << *bytes << '\n';
    return 0;
}
