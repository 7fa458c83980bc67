#include "SettingsStore.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

// QSettings reports nothing by itself: a folder that cannot be written loses the change
// silently unless the status is asked after the write.
Result<Done> written(QSettings& s, const QString& path)
{
    s.sync();
    switch (s.status()) {
    case QSettings::NoError:
        // The home's coordinates and the car's state are the owner's alone. A rewrite
        // keeps the mode the file has.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return Done {};
    case QSettings::AccessError:
        return fail(QStringLiteral("Nimbo couldn't write its settings file %1: check that the folder exists and "
                                   "can be written.")
                        .arg(QDir::toNativeSeparators(path)));
    case QSettings::FormatError:
        return fail(QStringLiteral("Nimbo couldn't read its settings file %1 to change it: the file is damaged.")
                        .arg(QDir::toNativeSeparators(path)));
    }
    return Done {};
}

} // namespace

FileSettingsStore::FileSettingsStore(QString path) : m_path(std::move(path)) {}
FileSettingsStore::~FileSettingsStore() = default;

std::unique_ptr<SettingsStore> FileSettingsStore::app()
{
    return std::make_unique<FileSettingsStore>(Paths::configDir() + QStringLiteral("/app.conf"));
}

std::unique_ptr<SettingsStore> FileSettingsStore::suite(const QString& name)
{
    return std::make_unique<FileSettingsStore>(Paths::configDir() + u'/' + name + QStringLiteral(".conf"));
}

// A QSettings per access keeps no stale cache between processes; settings are
// touched a few times a minute at most.
QVariant FileSettingsStore::value(const QString& key) const
{
    QSettings s(m_path, QSettings::IniFormat);
    return s.value(key);
}

Result<Done> FileSettingsStore::setValue(const QString& key, const QVariant& value)
{
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue(key, value);
    return written(s, m_path);
}

Result<Done> FileSettingsStore::remove(const QString& key)
{
    QSettings s(m_path, QSettings::IniFormat);
    s.remove(key);
    return written(s, m_path);
}
