#pragma once

#include <QString>
#include <QStringList>

// The product's font files, looked up in a bundle: a folder on disk or a Qt resource
// folder such as ":/NimboWidget".
namespace NimboFonts {
// Where the file of this name is found: "app/<name>.otf", "<name>.otf", "app/<name>.ttf",
// "<name>.ttf", the first that exists; empty when none does.
QString locate(const QString& bundle, const QString& name);
// Registers every font file of the bundle for this process and returns the names
// of the files that were not found, in the order of FontFamily::files().
QStringList registerIn(const QString& bundle);
} // namespace NimboFonts
