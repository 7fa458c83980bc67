#include "DemoFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

Result<DemoFolder> DemoFolder::prepare(const QString& requested)
{
    QString root;
    if (requested.isEmpty()) {
        QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/nimbo-demo-XXXXXX"));
        if (!temporary.isValid())
            return fail(QStringLiteral("Cannot create a temporary folder: %1.").arg(temporary.errorString()));
        temporary.setAutoRemove(false);
        root = temporary.path();
    } else {
        const QFileInfo info(requested);
        root = info.absoluteFilePath();
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("%1 is a file, not a folder.").arg(root));
        const QDir dir(root);
        const bool empty = !info.exists() || dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!empty && !QFile::exists(dir.filePath(QString::fromLatin1(marker))))
            return fail(QStringLiteral("%1 is neither empty nor an earlier demo's folder; choose another with --out.")
                            .arg(root));
    }
    QDir dir;
    for (const QString& sub : { QStringLiteral("config"), QStringLiteral("data"), QStringLiteral("widget") }) {
        // An earlier demo's story would mix with this one's: it starts afresh.
        QDir earlier(root + u'/' + sub);
        if (earlier.exists() && !earlier.removeRecursively())
            return fail(QStringLiteral("Cannot clear the earlier demo's folder %1/%2.").arg(root, sub));
        if (!dir.mkpath(root + u'/' + sub))
            return fail(QStringLiteral("Cannot create the folder %1/%2.").arg(root, sub));
    }
    QFile mark(root + u'/' + QString::fromLatin1(marker));
    if (!mark.open(QIODevice::WriteOnly) || mark.write("Files of `nimbo demo`; safe to delete.\n") < 0)
        return fail(QStringLiteral("Cannot write in %1: %2.").arg(root, mark.errorString()));
    return DemoFolder(root);
}

void DemoFolder::useForThisProcess() const
{
    qputenv("NIMBO_CONFIG_DIR", QFile::encodeName(configDir()));
    qputenv("NIMBO_DATA_DIR", QFile::encodeName(dataDir()));
    qunsetenv("NIMBO_DEVICE_TOKEN");
    qunsetenv("NIMBO_SERVER");
}
