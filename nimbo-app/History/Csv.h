#pragma once

#include "Foundation/Result.h"

#include <QByteArray>
#include <QStringList>

// The History place's one way of writing CSV as spreadsheets read it (RFC 4180): UTF-8,
// comma separated, CRLF line ends, a field quoted only when it must be.
namespace Csv {

QByteArray line(const QStringList& fields);
// Writes the whole file or nothing; `what` names the content in the failure's sentence
// ("the sessions").
Result<Done> write(const QString& path, const QByteArray& bytes, const QString& what);

} // namespace Csv
