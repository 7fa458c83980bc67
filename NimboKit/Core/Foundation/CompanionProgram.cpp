#include "Foundation/CompanionProgram.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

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

int become(const QString& name, const QStringList& args, const QString& who)
{
    const Result<QString> program = find(name);
    if (!program) {
        QTextStream(stderr) << who << ": " << program.error().message << '\n';
        return 1;
    }
    std::vector<QByteArray> words { QFile::encodeName(*program) };
    for (const QString& arg : args)
        words.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    QTextStream(stderr) << who << ": Cannot start " << *program << ": " << std::strerror(errno) << '\n';
    return 1;
}

QString shownName(const QString& name, const QString& path)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    return !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(path).canonicalFilePath() ? name
                                                                                                             : path;
}

} // namespace CompanionProgram
