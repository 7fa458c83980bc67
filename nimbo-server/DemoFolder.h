#pragma once

#include "Foundation/Result.h"

#include <QString>

// The own folder of a demo or a tour: settings under "config", readings under "data", pictures under
// "widget". A folder is used only when it is new, empty or an earlier demo's, so a demo
// pointed at the wrong place cannot mix its files with an owner's; an earlier demo's is
// emptied first.
class DemoFolder {
public:
    // `requested` empty: a new temporary folder, kept afterwards for the owner to look at.
    static Result<DemoFolder> prepare(const QString& requested);

    QString root() const { return m_root; }
    QString configDir() const { return m_root + QStringLiteral("/config"); }
    QString dataDir() const { return m_root + QStringLiteral("/data"); }
    QString widgetDir() const { return m_root + QStringLiteral("/widget"); }

    // Points this process's settings and data folders here and drops any device token
    // from the environment: the demo's server issues its own.
    void useForThisProcess() const;

    // The file that marks a folder as a demo's.
    static constexpr const char* marker = ".nimbo-demo";

private:
    explicit DemoFolder(QString root)
        : m_root(std::move(root))
    {
    }
    QString m_root;
};
