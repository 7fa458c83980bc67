#include "ReadingsLog.h"

#include "Foundation/InputFile.h"
#include "Foundation/Paths.h"
#include "Foundation/ReadingTime.h"
#include "ReadingsLog/Log.h"
#include "ReadingsLog/LogRowReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(readingsLog, "nimbo.readings", QtWarningMsg)

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// How a write went; `error` is the errno of a failure.
struct Appended {
    enum Kind { done, noFile, failed } kind;
    int error = 0;
};

Appended failedWith(int error)
{
    return { Appended::failed, error != 0 ? error : EIO };
}

// Appends whole lines to an existing file in one write. When the file ends in a partial
// line (a crash mid-write), the new lines start on a line of their own so that neither
// is lost. A failed write takes back what it wrote, leaving the file as it was.
Appended appendLines(const QByteArray& path, const QByteArray& lines)
{
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Appended { Appended::noFile } : failedWith(errno);
    struct stat st { };
    bool ok = ::fstat(fd, &st) == 0;
    int error = ok ? 0 : errno;
    QByteArray text;
    if (ok && S_ISREG(st.st_mode) && st.st_size > 0) {
        char last = '\n';
        ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
        if (!ok)
            error = errno;
        if (last != '\n')
            text.append('\n');
    }
    text.append(lines);
    if (ok && !writeAll(fd, text.constData(), std::size_t(text.size()))) {
        ok = false;
        error = errno;
        // Cut back only our own bytes: only when nobody appended after them.
        struct stat after { };
        if (S_ISREG(st.st_mode) && ::fstat(fd, &after) == 0 && after.st_size > st.st_size
            && ::lseek(fd, 0, SEEK_CUR) == after.st_size)
            (void)!::ftruncate(fd, st.st_size);
    }
    ::close(fd); // a failed close loses nothing that a later read would see
    return ok ? Appended { Appended::done } : failedWith(error);
}

// Creates the file with its whole content at once: written aside, then linked into
// place, which fails rather than replace a file that appeared in the meantime.
Appended createWith(const QByteArray& path, const QByteArray& lines)
{
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return failedWith(errno);
    Appended result { Appended::done };
    if (!writeAll(fd, lines.constData(), std::size_t(lines.size())) || ::fsync(fd) != 0)
        result = failedWith(errno);
    if (::close(fd) != 0 && result.kind == Appended::done)
        result = failedWith(errno);
    if (result.kind == Appended::done && ::link(temp.constData(), path.constData()) != 0) {
        if (errno == EEXIST)
            result = appendLines(path, lines);
        else if ((errno == EPERM || errno == ENOTSUP) && ::access(path.constData(), F_OK) != 0
            && ::rename(temp.constData(), path.constData()) == 0)
            result = { Appended::done }; // a file system without hard links
        else
            result = failedWith(errno);
        if (result.kind == Appended::noFile) // gone again in between
            result = failedWith(ENOENT);
    }
    ::unlink(temp.constData());
    return result;
}

bool earlier(const LogRow& a, const LogRow& b)
{
    return a.at < b.at;
}

} // namespace

ReadingsLog::ReadingsLog(QString url, Clock now, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_now(std::move(now))
{
    if (m_url.isEmpty())
        return;
    // A folder, a FIFO or a device is no readings file: it would block or never end.
    const auto fd = InputFile::openRegular(m_url);
    if (!fd)
        return;
    QFile file;
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return;
    }
    const qint64 size = file.size();
    if (size <= 0)
        return;
    // Mapping spares a copy of a file that may be hundreds of megabytes; unmapped at
    // once, so that a running host holds its rows, not the file.
    if (const uchar* mapped = file.map(0, size)) {
        m_rows = LogRowReader::readAll(std::string_view(reinterpret_cast<const char*>(mapped), std::size_t(size)));
        file.unmap(const_cast<uchar*>(mapped));
    } else {
        const QByteArray bytes = file.readAll();
        m_rows = LogRowReader::readAll(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    file.close();
    const Date today = m_now();
    std::erase_if(m_rows, [today](const LogRow& row) { return !ReadingTime::plausible(row.at, today); });
    if (!std::is_sorted(m_rows.begin(), m_rows.end(), earlier))
        std::stable_sort(m_rows.begin(), m_rows.end(), earlier);
}

QString ReadingsLog::defaultURL()
{
    const QString folder = Paths::dataDir();
    QDir().mkpath(folder);
    return folder + QStringLiteral("/readings.jsonl");
}

std::optional<Date> ReadingsLog::lastAt() const
{
    if (m_head == m_rows.size())
        return std::nullopt;
    return m_rows.back().at;
}

void ReadingsLog::append(std::span<const LogRow> incoming)
{
    const auto held = rows();
    const Date now = m_now();
    std::vector<LogRow> fresh;
    for (const LogRow& row : incoming) {
        // A time out of all reason (NaN included) would sort after every real reading.
        if (!ReadingTime::plausible(row.at, now))
            continue;
        const auto it = std::lower_bound(held.begin(), held.end(), row, earlier);
        if (it == held.end() || it->at != row.at)
            fresh.push_back(row);
    }
    if (fresh.empty())
        return;
    std::stable_sort(fresh.begin(), fresh.end(), earlier);
    insertSorted(fresh);
    prune();
    emit rowsChanged();
    write(fresh);
}

void ReadingsLog::insertSorted(std::vector<LogRow> fresh)
{
    const std::size_t size = m_rows.size();
    if (m_rows.capacity() < size + fresh.size()) {
        // Grow by an eighth: appends stay cheap without doubling a big log's memory.
        m_rows.reserve(size + fresh.size() + size / 8 + 16);
    }
    const bool inOrder = m_head == size || !(fresh.front().at < m_rows.back().at);
    m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
    if (!inOrder)
        std::inplace_merge(
            m_rows.begin() + std::ptrdiff_t(m_head), m_rows.begin() + std::ptrdiff_t(size), m_rows.end(), earlier);
}

void ReadingsLog::prune()
{
    const LogRow cutoff(m_now() - keepSeconds);
    const auto first = std::lower_bound(m_rows.begin() + std::ptrdiff_t(m_head), m_rows.end(), cutoff, earlier);
    m_head = std::size_t(first - m_rows.begin());
    if (m_head > 0 && m_head >= m_rows.size() / 8) {
        m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(m_head));
        m_head = 0;
        if (m_rows.capacity() > 2 * m_rows.size() + 1024) {
            // Give back the pruned memory but keep the eighth of headroom that appends
            // grow by: an exact fit would copy the whole log again at the next append.
            std::vector<LogRow> kept;
            kept.reserve(m_rows.size() + m_rows.size() / 8 + 16);
            kept.insert(kept.end(), std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()));
            m_rows = std::move(kept);
        }
    }
}

void ReadingsLog::write(const std::vector<LogRow>& fresh)
{
    if (m_url.isEmpty())
        return;
    QByteArray lines = m_unwritten;
    for (const LogRow& row : fresh) {
        auto encoded = Json::encode(row);
        if (!encoded)
            continue; // stays in memory; it has no JSON form to write
        lines.append(*encoded).append('\n');
    }
    if (lines.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(m_url);
    Appended result = appendLines(path, lines);
    if (result.kind == Appended::noFile)
        result = createWith(path, lines);
    if (result.kind == Appended::done) {
        if (!m_unwritten.isEmpty())
            qCInfo(readingsLog) << "wrote" << m_unwritten.count('\n') << "rows held back by failed writes";
        m_unwritten.clear();
        setWriteProblem({});
    } else {
        qCInfo(readingsLog).noquote() << "write to" << m_url << "failed:" << std::strerror(result.error) << "-"
                                      << lines.count('\n') << "rows held in memory";
        m_unwritten = lines;
        setWriteProblem(QStringLiteral("Nimbo couldn't write to the readings file %1 (%2); it keeps the readings "
                                       "in memory and tries again with the next one.")
                            .arg(QDir::toNativeSeparators(m_url), QString::fromLocal8Bit(std::strerror(result.error))));
    }
}

void ReadingsLog::flush()
{
    if (!m_unwritten.isEmpty())
        write({});
}

int ReadingsLog::unwrittenRows() const
{
    return int(m_unwritten.count('\n'));
}

void ReadingsLog::setWriteProblem(const QString& problem)
{
    // Only the start and the end of a streak are news.
    if (problem.isEmpty() == m_writeProblem.isEmpty())
        return;
    m_writeProblem = problem;
    emit writeProblemChanged();
}

#include "moc_ReadingsLog.cpp"
