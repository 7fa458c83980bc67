#include "AppModule.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

namespace AppModule {

Result<QFunctionPointer> resolve(const QString& name, const char* symbol)
{
    // Where an install puts the modules, seen from the programs' folder and from the helper
    // programs' folder; else the build tree's folder of modules (programs are one folder
    // deep there).
    const QString here = QCoreApplication::applicationDirPath();
    const QString folders[] { here + QStringLiteral("/" NIMBO_MODULES_FROM_BIN),
        here + QStringLiteral("/" NIMBO_MODULES_FROM_LIBEXEC), here + QStringLiteral("/../modules") };
    QStringList errors;
    for (const QString& folder : folders) {
        // Never unloaded: what a module made lives on in the app.
        QLibrary library(folder + u'/' + name);
        if (const QFunctionPointer found = library.resolve(symbol))
            return found;
        errors << library.errorString();
    }
    return fail(QStringLiteral("Nimbo's module %1 is missing or damaged (%2). Reinstall Nimbo.")
                    .arg(name, errors.join(QStringLiteral("; "))));
}

} // namespace AppModule
