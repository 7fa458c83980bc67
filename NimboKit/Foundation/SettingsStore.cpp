#include "SettingsStore.h"

#include "Paths.h"

#include <QSettings>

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

void FileSettingsStore::setValue(const QString& key, const QVariant& value)
{
    QSettings s(m_path, QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
}

void FileSettingsStore::remove(const QString& key)
{
    QSettings s(m_path, QSettings::IniFormat);
    s.remove(key);
    s.sync();
}
