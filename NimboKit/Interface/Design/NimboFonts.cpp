#include "NimboFonts.h"

#include "Type.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QSet>

QString NimboFonts::locate(const QString& bundle, const QString& name)
{
    for (const auto* ext : { ".otf", ".ttf" }) {
        const QString file = name + QLatin1String(ext);
        for (const QString& candidate :
            { QString(bundle + QStringLiteral("/app/") + file), QString(bundle + u'/' + file) }) {
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return {};
}

QStringList NimboFonts::registerIn(const QString& bundle)
{
    // Registering a file twice would list its faces twice; a second call is a no-op for it.
    static QSet<QString> registered;
    QStringList missing;
    for (const QString& name : FontFamily::files()) {
        const QString path = locate(bundle, name);
        if (path.isEmpty()) {
            missing.append(name);
            continue;
        }
        const QString key = QFileInfo(path).absoluteFilePath();
        if (registered.contains(key))
            continue;
        registered.insert(key);
        QFontDatabase::addApplicationFont(path); // a file the font database rejects is not "missing"
    }
    return missing;
}
