#pragma once

#include "Foundation/Result.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>

// The one settings interface of the kit. The connection controller keeps "keyPaired"
// and "wakeLog" in the app's store; the widget snapshot lives in the shared suite.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // An invalid QVariant when the key holds nothing.
    virtual QVariant value(const QString& key) const = 0;
    // Fails, with the reason, when the change did not reach the store.
    virtual Result<Done> setValue(const QString& key, const QVariant& value) = 0;
    virtual Result<Done> remove(const QString& key) = 0;
};

// Settings kept in memory, for tests and for throwaway runs.
class MemorySettingsStore final : public SettingsStore {
public:
    QVariant value(const QString& key) const override { return m_values.value(key); }
    Result<Done> setValue(const QString& key, const QVariant& value) override
    {
        m_values.insert(key, value);
        return Done {};
    }
    Result<Done> remove(const QString& key) override
    {
        m_values.remove(key);
        return Done {};
    }

private:
    QHash<QString, QVariant> m_values;
};

// Settings in an INI file. Every access re-reads the file when another process has
// changed it, so the host and the widget see each other's writes.
class FileSettingsStore final : public SettingsStore {
public:
    explicit FileSettingsStore(QString path);
    ~FileSettingsStore() override;

    // The application's own store: "app.conf" in the config folder.
    static std::unique_ptr<SettingsStore> app();
    // A store shared between programs, named after its suite: "<suite>.conf" in the config folder.
    static std::unique_ptr<SettingsStore> suite(const QString& name);

    QString path() const { return m_path; }

    QVariant value(const QString& key) const override;
    Result<Done> setValue(const QString& key, const QVariant& value) override;
    Result<Done> remove(const QString& key) override;

private:
    QString m_path;
};
