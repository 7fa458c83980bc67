#include "InputFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InputFile {

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString tooBig(qint64 maxBytes)
{
    return QStringLiteral("it holds more than %1 MB, more than Nimbo reads from one file").arg(maxBytes >> 20);
}

// Reads until the end or one byte past the cap.
Result<QByteArray> readAll(int fd, qint64 maxBytes)
{
    QByteArray out;
    char chunk[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(reason(errno));
        if (n == 0)
            return out;
        if (out.size() + n > maxBytes)
            return fail(tooBig(maxBytes));
        out.append(chunk, qsizetype(n));
    }
}

} // namespace

Result<int> openRegular(const QString& path)
{
    // Non-blocking, so that opening a FIFO does not wait for its writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(reason(errno));
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(reason(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<QByteArray> read(const QString& path, qint64 maxBytes)
{
    if (path == u"-")
        return readAll(STDIN_FILENO, maxBytes);
    auto fd = openRegular(path);
    if (!fd)
        return Unexpected { fd.error() };
    struct stat st { };
    Result<QByteArray> bytes = ::fstat(*fd, &st) == 0 && st.st_size > maxBytes
        ? Result<QByteArray>(fail(tooBig(maxBytes)))
        : readAll(*fd, maxBytes);
    ::close(*fd);
    return bytes;
}

} // namespace InputFile
