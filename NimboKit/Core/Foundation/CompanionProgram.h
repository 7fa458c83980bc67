#pragma once

#include "Foundation/Result.h"

#include <QString>
#include <QStringList>

// Nimbo's other programs, as a build or an install lays them out: beside this program,
// in the build tree's folder of the widget, in Nimbo's own libexec folder, else on PATH.
namespace CompanionProgram {

// The program's path; an error that says it is missing when it is nowhere.
Result<QString> find(const QString& name);

// Replaces this process with the program, run with `args`: the pid, the streams and the
// signals stay this process's own. Returns only when that fails, with the exit status 1,
// having said why on standard error after `who` ("nimbo run").
int become(const QString& name, const QStringList& args, const QString& who);

// How to name the program to a person: by its name alone when PATH finds this very file.
QString shownName(const QString& name, const QString& path);

} // namespace CompanionProgram
