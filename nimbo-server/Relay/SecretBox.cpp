#include "SecretBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString why()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

Result<QByteArray> readKey(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("Cannot read the key file %1: %2.").arg(path, why()));
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("The key file %1 is not a regular file.").arg(path));
    }
    if ((info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(QStringLiteral("The key file %1 must be yours alone (chmod 600 %1).").arg(path));
    }
    QByteArray key(crypto_secretbox_KEYBYTES + 1, Qt::Uninitialized);
    const ssize_t got = ::read(fd, key.data(), static_cast<size_t>(key.size()));
    ::close(fd);
    if (got != crypto_secretbox_KEYBYTES)
        return fail(
            QStringLiteral("The key file %1 must hold exactly %2 bytes.").arg(path).arg(crypto_secretbox_KEYBYTES));
    key.resize(crypto_secretbox_KEYBYTES);
    return key;
}

Result<QByteArray> makeKey(const QString& path)
{
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Cannot create the key file %1: %2.").arg(path, why()));
    const bool written = ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size();
    const bool synced = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        ::unlink(name.constData());
        return fail(QStringLiteral("Cannot write the key file %1.").arg(path));
    }
    return key;
}
} // namespace

Result<SecretBox> SecretBox::open(const QString& path)
{
    if (sodium_init() < 0)
        return fail(QStringLiteral("The encryption library could not start."));
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        if (!QFileInfo(path).absoluteDir().mkpath(QStringLiteral(".")))
            return fail(QStringLiteral("Cannot create the folder of the key file %1.").arg(path));
        auto made = makeKey(path);
        if (!made)
            return Unexpected { made.error() };
        return withKey(*made);
    }
    auto key = readKey(path);
    if (!key)
        return Unexpected { key.error() };
    return withKey(*key);
}

SecretBox SecretBox::withKey(const QByteArray& key)
{
    [[maybe_unused]] const int ready = sodium_init();
    SecretBox box;
    box.m_key = key;
    return box;
}

QByteArray SecretBox::seal(const QByteArray& plain) const
{
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<unsigned long long>(plain.size()), bytes,
        reinterpret_cast<const unsigned char*>(m_key.constData()));
    return out;
}

Result<QByteArray> SecretBox::unseal(const QByteArray& sealed) const
{
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (sealed.size() < overhead)
        return fail(QStringLiteral("A sealed secret is damaged."));
    QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), bytes,
            reinterpret_cast<const unsigned char*>(m_key.constData()))
        != 0)
        return fail(QStringLiteral("A sealed secret does not open with this key file: the database and the key file "
                                   "do not belong together."));
    return plain;
}
