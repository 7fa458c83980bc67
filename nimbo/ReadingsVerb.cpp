/*
 * Adds to VerbContext what verbs working from a readings file need: the options --json, --locale
 * and --log, and the loading of the log and of optional receipts. After the command line is
 * parsed, readInputs checks and loads the files; its result must be true before the rows or
 * receipts are used. Problems go through the base class, whose failed() is checked before any file
 * is touched.
 */
#include "ReadingsVerb.h"

#include "Foundation/InputFile.h"
#include "History/Money.h"

#include <unistd.h>

ReadingsVerb::ReadingsVerb(const char* name, const QString& description)
    : VerbContext(QString::fromLatin1(name), QStringLiteral("[options]"), description)
{
    offerJson(QStringLiteral("Print JSON for machines instead of text."));
    option(QStringLiteral("locale"),
        QStringLiteral("Write numbers and money as in the locale NAME, such as en_US (default: yours)."),
        QStringLiteral("NAME"));
    option(QStringLiteral("log"), QStringLiteral("The readings file (one JSON row per line)."), QStringLiteral("FILE"));
}

QString ReadingsVerb::locale() const
{
    const QString chosen = value(QStringLiteral("locale"));
    return chosen.isEmpty() ? Money::userLocale() : chosen;
}

bool ReadingsVerb::readInputs(bool withReceipts)
{
    if (failed())
        return false;
    // A missing --log is reported by the base class, so failed() is asked again before the path is
    // used.
    const QString path = required(QStringLiteral("log"));
    if (failed())
        return false;
    // The log reads what it can and skips the rest; only whether it can be read at all is an error here.
    const auto fd = InputFile::openRegular(path);
    // The file is opened only to find out whether it can be read; the log then opens the path
    // itself.
    if (!fd) {
        fail(QStringLiteral("cannot read the readings file %1: %2").arg(path, fd.error().message));
        return false;
    }
    ::close(*fd);
    // Loading never prunes, so the clock plays no part.
    m_log = std::make_unique<ReadingsLog>(path, systemNow);
    // Waits here so that a true result means the rows are complete.
    m_log->waitUntilLoaded();

    if (!withReceipts || !isSet(QStringLiteral("receipts")))
        return true;
    const QString receiptsPath = value(QStringLiteral("receipts"));
    const auto receipts = InputFile::read(receiptsPath);
    if (!receipts) {
        fail(QStringLiteral("cannot read the receipts file %1: %2").arg(receiptsPath, receipts.error().message));
        return false;
    }
    auto decoded = Json::decode<std::vector<SuperchargerSession>>(*receipts);
    // A readable file with the wrong content fails too, and the receipts keep their earlier value.
    if (!decoded) {
        fail(QStringLiteral("the receipts file %1 is not a list of receipts: %2")
                 .arg(receiptsPath, decoded.error().message));
        return false;
    }
    m_receipts = std::move(decoded).value();
    return true;
}
