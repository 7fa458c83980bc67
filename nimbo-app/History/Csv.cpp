/*
 * Turns strings into CSV rows and puts finished bytes on disk in one step.
 */
#include "Csv.h"

#include <QSaveFile>

namespace {

QByteArray field(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') && !bytes.contains('\r'))
        return bytes;
    // Inner quotes are doubled before the outer pair goes on, so 5" rim becomes "5"" rim".
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

} // namespace

QByteArray Csv::line(const QStringList& fields)
{
    QByteArrayList out;
    out.reserve(fields.size());
    for (const QString& f : fields)
        out << field(f);
    return out.join(',') + "\r\n";
}

Result<Done> Csv::write(const QString& path, const QByteArray& bytes, const QString& what)
{
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit(), so an earlier failure leaves an existing
    // file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("Could not write %1 to %2: %3.").arg(what, path, file.errorString()));
    return Done {};
}
