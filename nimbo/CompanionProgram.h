#pragma once

#include "Foundation/Result.h"

#include <QString>

// Nimbo's other programs, as a build or an install lays them out: beside this program,
// in the build tree's folder of the widget, in Nimbo's own libexec folder, else on PATH.
namespace CompanionProgram {

// The program's path; an error that says it is missing when it is nowhere.
Result<QString> find(const QString& name);

// How to name the program to a person: by its name alone when PATH finds this very file.
QString shownName(const QString& name, const QString& path);

} // namespace CompanionProgram
