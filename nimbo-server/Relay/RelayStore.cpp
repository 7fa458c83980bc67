#include "RelayStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {
// Each numbered step brings the schema from its index to the next version; a step is
// never edited once released, only followed by another.
const std::vector<std::vector<const char*>> migrations {
    {
        "CREATE TABLE devices (name TEXT PRIMARY KEY, token_hash BLOB NOT NULL UNIQUE, created_ms INTEGER NOT NULL, "
        "last_used_ms INTEGER)",
        "CREATE TABLE secrets (name TEXT PRIMARY KEY, sealed BLOB NOT NULL)",
        "CREATE TABLE sign_ins (state_hash BLOB PRIMARY KEY, device TEXT NOT NULL, expires_ms INTEGER NOT NULL)",
        "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE records (kind TEXT NOT NULL, id TEXT NOT NULL, vin TEXT NOT NULL, at_ms INTEGER NOT NULL, "
        "body TEXT NOT NULL, PRIMARY KEY (kind, id))",
        "CREATE INDEX records_by_time ON records (kind, vin, at_ms)",
        "CREATE TABLE calls (month TEXT NOT NULL, kind TEXT NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (month, "
        "kind))",
    },
};

QByteArray hashOf(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
    return QString::fromLatin1(raw.toHex());
}

Unexpected<Error> failed(const QSqlQuery& query, const char* what)
{
    return fail(
        QStringLiteral("The relay's database could not %1: %2.").arg(QLatin1String(what), query.lastError().text()));
}

std::atomic<int> connections { 0 };
} // namespace

RelayStore::RelayStore(QString connection, SecretBox box)
    : m_connection(std::move(connection))
    , m_box(std::move(box))
{
}

RelayStore::~RelayStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Result<std::unique_ptr<RelayStore>> RelayStore::open(const QString& path, SecretBox box)
{
    if (!QFileInfo(path).absoluteDir().mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("Cannot create the folder of the database %1.").arg(path));
    const QString name = QStringLiteral("nimbo-relay-%1").arg(connections++);
    std::unique_ptr<RelayStore> store(new RelayStore(name, std::move(box)));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!db.isValid())
        return fail(QStringLiteral("Qt's SQLite driver is missing (Debian package libqt6sql6-sqlite)."));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return fail(QStringLiteral("Cannot open the database %1: %2.").arg(path, db.lastError().text()));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QSqlQuery q(db);
    // A commit is on disk when it returns: an acknowledged write survives a crash.
    for (const char* pragma : { "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON" })
        if (!q.exec(QString::fromLatin1(pragma)))
            return failed(q, "be set up");
    if (auto migrated = store->migrate(); !migrated)
        return Unexpected { migrated.error() };
    return store;
}

int RelayStore::version() const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    return q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toInt() : -1;
}

Result<Done> RelayStore::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    const int from = version();
    if (from < 0)
        return fail(QStringLiteral("The relay's database cannot be read."));
    if (from > static_cast<int>(migrations.size()))
        return fail(
            QStringLiteral("The relay's database was written by a newer Nimbo (schema %1); update nimbo-server.")
                .arg(from));
    for (int step = from; step < static_cast<int>(migrations.size()); ++step) {
        if (!db.transaction())
            return fail(QStringLiteral("The relay's database could not start a migration."));
        QSqlQuery q(db);
        for (const char* statement : migrations[static_cast<std::size_t>(step)]) {
            if (!q.exec(QString::fromLatin1(statement))) {
                db.rollback();
                return failed(q, "be migrated");
            }
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(step + 1)) || !db.commit()) {
            db.rollback();
            return failed(q, "be migrated");
        }
    }
    return Done {};
}

// Devices -------------------------------------------------------------------------------

Result<QString> RelayStore::addDevice(const QString& name, Date now)
{
    if (name.trimmed().isEmpty() || name.size() > 64)
        return fail(QStringLiteral("A device name has 1 to 64 characters."));
    for (QChar c : name)
        if (!c.isPrint())
            return fail(QStringLiteral("A device name cannot hold control characters."));
    const QString token = QStringLiteral("nimbo_") + randomHex(32);
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO devices (name, token_hash, created_ms) VALUES (?, ?, ?)"));
    q.addBindValue(name);
    q.addBindValue(hashOf(token.toLatin1()));
    q.addBindValue(static_cast<qint64>(now.unixMillis()));
    if (!q.exec()) {
        if (deviceExists(name))
            return fail(QStringLiteral("A device named \"%1\" exists already; revoke it first or choose another name.")
                            .arg(name));
        return failed(q, "add the device");
    }
    return token;
}

Result<std::vector<RelayStore::Device>> RelayStore::devices() const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral("SELECT name, created_ms, last_used_ms FROM devices ORDER BY name")))
        return failed(q, "list the devices");
    std::vector<Device> out;
    while (q.next()) {
        Device d { q.value(0).toString(), q.value(1).toDouble(), std::nullopt };
        if (!q.value(2).isNull())
            d.lastUsedMs = q.value(2).toDouble();
        out.push_back(d);
    }
    return out;
}

Result<bool> RelayStore::revokeDevice(const QString& name)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM devices WHERE name = ?"));
    q.addBindValue(name);
    if (!q.exec())
        return failed(q, "revoke the device");
    return q.numRowsAffected() > 0;
}

bool RelayStore::deviceExists(const QString& name) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT 1 FROM devices WHERE name = ?"));
    q.addBindValue(name);
    return q.exec() && q.next();
}

std::optional<QString> RelayStore::deviceFor(QByteArrayView token, Date now)
{
    if (token.isEmpty() || token.size() > 256)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT name FROM devices WHERE token_hash = ?"));
    q.addBindValue(hashOf(token));
    if (!q.exec() || !q.next())
        return std::nullopt;
    const QString name = q.value(0).toString();
    const double at = now.unixMillis();
    if (auto noted = m_lastNoted.find(name); noted == m_lastNoted.end() || at - noted->second >= 60000) {
        m_lastNoted[name] = at;
        QSqlQuery touch(QSqlDatabase::database(m_connection));
        touch.prepare(QStringLiteral("UPDATE devices SET last_used_ms = ? WHERE name = ?"));
        touch.addBindValue(static_cast<qint64>(at));
        touch.addBindValue(name);
        touch.exec(); // the last use is a courtesy: the request goes on without it
    }
    return name;
}

// Secrets -------------------------------------------------------------------------------

Result<Done> RelayStore::putSecrets(const std::vector<std::pair<QString, QByteArray>>& secrets)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return fail(QStringLiteral("The relay's database could not start writing."));
    QSqlQuery q(db);
    for (const auto& [name, plain] : secrets) {
        q.prepare(QStringLiteral("INSERT INTO secrets (name, sealed) VALUES (?, ?) "
                                 "ON CONFLICT (name) DO UPDATE SET sealed = excluded.sealed"));
        q.addBindValue(name);
        q.addBindValue(m_box.seal(plain));
        if (!q.exec()) {
            db.rollback();
            return failed(q, "store a secret");
        }
    }
    if (!db.commit()) {
        db.rollback();
        return fail(QStringLiteral("The relay's database could not store a secret: %1.").arg(db.lastError().text()));
    }
    return Done {};
}

Result<std::optional<QByteArray>> RelayStore::secret(const QString& name) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT sealed FROM secrets WHERE name = ?"));
    q.addBindValue(name);
    if (!q.exec())
        return failed(q, "read a secret");
    if (!q.next())
        return std::optional<QByteArray>();
    auto plain = m_box.unseal(q.value(0).toByteArray());
    if (!plain)
        return Unexpected { plain.error() };
    return std::optional<QByteArray>(*plain);
}

Result<Done> RelayStore::dropSecrets(const std::vector<QString>& names)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    for (const QString& name : names) {
        q.prepare(QStringLiteral("DELETE FROM secrets WHERE name = ?"));
        q.addBindValue(name);
        if (!q.exec())
            return failed(q, "forget a secret");
    }
    return Done {};
}

// Sign-in states ------------------------------------------------------------------------

Result<QString> RelayStore::newSignInState(const QString& device, Date expires)
{
    const QString state = randomHex(24);
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO sign_ins (state_hash, device, expires_ms) VALUES (?, ?, ?)"));
    q.addBindValue(hashOf(state.toLatin1()));
    q.addBindValue(device);
    q.addBindValue(static_cast<qint64>(expires.unixMillis()));
    if (!q.exec())
        return failed(q, "start a sign-in");
    return state;
}

Result<std::optional<QString>> RelayStore::takeSignInState(const QString& state, Date now)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    // Expired states go whatever happens next.
    q.prepare(QStringLiteral("DELETE FROM sign_ins WHERE expires_ms < ?"));
    q.addBindValue(static_cast<qint64>(now.unixMillis()));
    if (!q.exec())
        return failed(q, "check a sign-in");
    if (state.isEmpty() || state.size() > 128)
        return std::optional<QString>();
    q.prepare(QStringLiteral("DELETE FROM sign_ins WHERE state_hash = ? RETURNING device"));
    q.addBindValue(hashOf(state.toLatin1()));
    if (!q.exec())
        return failed(q, "check a sign-in");
    if (!q.next())
        return std::optional<QString>();
    return std::optional<QString>(q.value(0).toString());
}

// Settings ------------------------------------------------------------------------------

Result<Done> RelayStore::put(const QString& key, const JSONTree& value)
{
    auto text = value.encode();
    if (!text)
        return Unexpected { text.error() };
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(key);
    q.addBindValue(QString::fromUtf8(*text));
    if (!q.exec())
        return failed(q, "store a setting");
    return Done {};
}

std::optional<JSONTree> RelayStore::get(const QString& key) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return std::nullopt;
    auto tree = JSONTree::decode(q.value(0).toString().toUtf8());
    return tree ? std::optional<JSONTree>(std::move(tree).value()) : std::nullopt;
}

// Records -------------------------------------------------------------------------------

Result<Done> RelayStore::putRecord(
    const QString& kind, const QString& id, const QString& vin, double atMs, const JSONTree& body)
{
    auto text = body.encode();
    if (!text)
        return Unexpected { text.error() };
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO records (kind, id, vin, at_ms, body) VALUES (?, ?, ?, ?, ?) "
                             "ON CONFLICT (kind, id) DO UPDATE SET at_ms = excluded.at_ms, body = excluded.body"));
    q.addBindValue(kind);
    q.addBindValue(id);
    q.addBindValue(vin);
    q.addBindValue(static_cast<qint64>(atMs));
    q.addBindValue(QString::fromUtf8(*text));
    if (!q.exec())
        return failed(q, "store a record");
    return Done {};
}

Result<std::vector<JSONTree>> RelayStore::records(
    const QString& kind, const QString& vin, double fromMs, double toMs, int limit) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT body FROM records WHERE kind = ? AND vin = ? AND at_ms >= ? AND at_ms <= ? "
                             "ORDER BY at_ms, rowid LIMIT ?"));
    q.addBindValue(kind);
    q.addBindValue(vin);
    q.addBindValue(static_cast<qint64>(fromMs));
    q.addBindValue(static_cast<qint64>(toMs));
    q.addBindValue(limit);
    if (!q.exec())
        return failed(q, "read records");
    std::vector<JSONTree> out;
    while (q.next())
        if (auto tree = JSONTree::decode(q.value(0).toString().toUtf8()))
            out.push_back(std::move(tree).value());
    return out;
}

std::optional<JSONTree> RelayStore::newest(const QString& kind, const QString& vin) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(
        QStringLiteral("SELECT body FROM records WHERE kind = ? AND vin = ? ORDER BY at_ms DESC, rowid DESC LIMIT 1"));
    q.addBindValue(kind);
    q.addBindValue(vin);
    if (!q.exec() || !q.next())
        return std::nullopt;
    auto tree = JSONTree::decode(q.value(0).toString().toUtf8());
    return tree ? std::optional<JSONTree>(std::move(tree).value()) : std::nullopt;
}

Result<Done> RelayStore::trim(const QString& kind, const QString& vin, int keep)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM records WHERE kind = ? AND vin = ? AND rowid NOT IN (SELECT rowid FROM "
                             "records WHERE kind = ? AND vin = ? ORDER BY at_ms DESC LIMIT ?)"));
    q.addBindValue(kind);
    q.addBindValue(vin);
    q.addBindValue(kind);
    q.addBindValue(vin);
    q.addBindValue(keep);
    if (!q.exec())
        return failed(q, "trim records");
    return Done {};
}

// Calls ---------------------------------------------------------------------------------

Result<Done> RelayStore::countCall(const QString& month, const QString& kind)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO calls (month, kind, count) VALUES (?, ?, 1) "
                             "ON CONFLICT (month, kind) DO UPDATE SET count = count + 1"));
    q.addBindValue(month);
    q.addBindValue(kind);
    if (!q.exec())
        return failed(q, "count a call");
    return Done {};
}

std::map<QString, double> RelayStore::calls(const QString& month) const
{
    std::map<QString, double> out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT kind, count FROM calls WHERE month = ?"));
    q.addBindValue(month);
    if (q.exec())
        while (q.next())
            out[q.value(0).toString()] = q.value(1).toDouble();
    return out;
}
