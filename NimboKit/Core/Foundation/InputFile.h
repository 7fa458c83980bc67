#pragma once

#include "Foundation/Result.h"

#include <QByteArray>
#include <QString>

// Files named from outside (a command's FILE argument, the readings file). Only regular
// files are read: a folder, a FIFO or a device is refused at once, without waiting for
// a writer to appear or reading forever. Error messages say why, as a clause that
// follows "cannot read PATH: ".
namespace InputFile {

// The most a document, a list of receipts or of history records may hold: far above
// any the server sends.
inline constexpr qint64 documentCap = 16 << 20;

// Opens a regular file for reading; the descriptor is the caller's to close.
Result<int> openRegular(const QString& path);

// The whole content of a regular file, or of standard input when path is "-", refused
// when it holds more than maxBytes.
Result<QByteArray> read(const QString& path, qint64 maxBytes = documentCap);

} // namespace InputFile
