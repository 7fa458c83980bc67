#include "CompanionProgram.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace CompanionProgram {

Result<QString> find(const QString& name)
{
    const QString here = QCoreApplication::applicationDirPath();
    const QString folders[] { here, here + QStringLiteral("/../NimboWidget"),
        here + QStringLiteral("/" NIMBO_LIBEXEC_FROM_BIN) };
    for (const QString& folder : folders) {
        const QFileInfo candidate(folder + u'/' + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.canonicalFilePath();
    }
    if (const QString onPath = QStandardPaths::findExecutable(name); !onPath.isEmpty())
        return onPath;
    return fail(QStringLiteral("The program %1 is missing: it belongs beside %2 or on PATH; reinstall Nimbo.")
                    .arg(name, QCoreApplication::applicationFilePath()));
}

QString shownName(const QString& name, const QString& path)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    return !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(path).canonicalFilePath() ? name
                                                                                                             : path;
}

} // namespace CompanionProgram
