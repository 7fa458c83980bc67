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

// The file's rows in blocks, sorted; runs on the loading thread and owns `fd`.
std::vector<std::shared_ptr<LogRows::Block>> ReadingsLog::readBlocks(int fd, qint64 size, Date today)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    if (size <= 0)
        return {};
    // Only the bytes the file held when the log started: lines appended since then are
    // the log's own, held already. Mapping spares a copy of a file that may be hundreds of
    // megabytes; unmapped at once, so that a running host holds its rows, not the file.
    std::vector<std::vector<LogRow>> read;
    if (const uchar* mapped = file.map(0, size)) {
        read = LogRowReader::readBlocks(
            std::string_view(reinterpret_cast<const char*>(mapped), std::size_t(size)), LogRows::blockRows);
        file.unmap(const_cast<uchar*>(mapped));
    } else {
        const QByteArray bytes = file.read(size);
        read = LogRowReader::readBlocks(
            std::string_view(bytes.constData(), std::size_t(bytes.size())), LogRows::blockRows);
    }
    file.close();
    std::vector<std::shared_ptr<LogRows::Block>> blocks;
    const LogRow* previous = nullptr;
    bool sorted = true;
    for (std::vector<LogRow>& rows : read) {
        std::erase_if(rows, [today](const LogRow& row) { return !ReadingTime::plausible(row.at, today); });
        for (const LogRow& row : rows) {
            sorted = sorted && !(previous && earlier(row, *previous));
            previous = &row;
        }
        if (!rows.empty())
            blocks.push_back(std::make_shared<LogRows::Block>(std::move(rows)));
    }
    if (sorted)
        return blocks;
    // A file put together by hand or by another program: sorted once, at the cost of a copy.
    std::vector<LogRow> all;
    for (const auto& block : blocks)
        all.insert(all.end(), block->begin(), block->end());
    blocks.clear();
    std::stable_sort(all.begin(), all.end(), earlier);
    return LogRows::split(std::move(all));
}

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
    // The size is taken here, before any append can grow the file.
    struct stat st { };
    const qint64 size = ::fstat(*fd, &st) == 0 ? qint64(st.st_size) : 0;
    m_loader = std::thread([this, fd = *fd, size, today = m_now()] {
        m_loaded = readBlocks(fd, size, today);
        // Queued by name, so that Qt alone makes the call: the rows reach the main thread
        // through the join, and nothing else passes between the threads.
        QMetaObject::invokeMethod(this, "waitUntilLoaded", Qt::QueuedConnection);
    });
}

ReadingsLog::~ReadingsLog()
{
    // The loading thread's call back is dropped with this object.
    if (m_loader.joinable())
        m_loader.join();
}

void ReadingsLog::waitUntilLoaded()
{
    if (!m_loader.joinable())
        return;
    m_loader.join();
    // What was appended meanwhile is in the file already, after the part just read.
    const LogRows meanwhile = std::move(m_rows);
    m_rows = LogRows();
    m_tail.reset();
    for (const std::shared_ptr<LogRows::Block>& block : m_loaded)
        m_rows.addPiece(block, block->data(), block->size());
    m_loaded.clear();
    const std::vector<LogRow> fresh = unheld(std::vector<LogRow>(meanwhile.begin(), meanwhile.end()));
    if (!fresh.empty()) {
        insertSorted(fresh);
        prune();
    }
    qCDebug(readingsLog) << "loaded" << m_rows.size() << "rows";
    emit loaded();
    emit rowsChanged();
}

QString ReadingsLog::defaultURL()
{
    const QString folder = Paths::dataDir();
    QDir().mkpath(folder);
    return folder + QStringLiteral("/readings.jsonl");
}

std::optional<Date> ReadingsLog::lastAt() const
{
    if (m_rows.empty())
        return std::nullopt;
    return m_rows.back().at;
}

std::vector<LogRow> ReadingsLog::unheld(std::span<const LogRow> incoming) const
{
    const Date now = m_now();
    std::vector<LogRow> fresh;
    for (const LogRow& row : incoming) {
        // A time out of all reason (NaN included) would sort after every real reading.
        if (!ReadingTime::plausible(row.at, now))
            continue;
        const auto it = m_rows.lowerBound(row.at);
        if (it == m_rows.end() || it->at != row.at)
            fresh.push_back(row);
    }
    std::stable_sort(fresh.begin(), fresh.end(), earlier);
    return fresh;
}

int ReadingsLog::append(std::span<const LogRow> incoming)
{
    const std::vector<LogRow> fresh = unheld(incoming);
    if (fresh.empty())
        return 0;
    insertSorted(fresh);
    // Memory starts as the whole file; pruning waits for it.
    if (!isLoading())
        prune();
    emit rowsChanged();
    write(fresh);
    return int(fresh.size());
}

void ReadingsLog::insertSorted(const std::vector<LogRow>& fresh)
{
    // Rows come in time order but for the odd late one: those are merged into the blocks
    // they belong in, the others fill the last block.
    const auto onTime = m_rows.empty()
        ? fresh.begin()
        : std::find_if(fresh.begin(), fresh.end(), [&](const LogRow& r) { return !(r.at < m_rows.back().at); });
    if (onTime != fresh.begin())
        mergeLate(std::span<const LogRow>(&*fresh.begin(), std::size_t(onTime - fresh.begin())));
    appendAtEnd(std::span<const LogRow>(fresh).subspan(std::size_t(onTime - fresh.begin())));
}

void ReadingsLog::appendAtEnd(std::span<const LogRow> rows)
{
    for (const LogRow& row : rows) {
        auto& pieces = m_rows.m_pieces;
        // Never past the block's capacity: a copy of the rows may be reading its front.
        const bool roomInTail = m_tail && !pieces.empty() && pieces.back().block == m_tail
            && pieces.back().rows + pieces.back().count == m_tail->data() + m_tail->size()
            && m_tail->size() < m_tail->capacity();
        if (roomInTail) {
            m_tail->push_back(row);
            ++pieces.back().count;
            ++m_rows.m_ends.back();
        } else {
            m_tail = std::make_shared<LogRows::Block>();
            m_tail->reserve(LogRows::blockRows);
            m_tail->push_back(row);
            m_rows.addPiece(m_tail, m_tail->data(), 1);
        }
    }
}

void ReadingsLog::mergeLate(std::span<const LogRow> late)
{
    // Each late row goes after the held rows of its time, into the piece that holds the
    // row after it; each piece that takes rows is copied into new blocks with them.
    LogRows merged;
    auto next = late.begin();
    const auto& pieces = m_rows.m_pieces;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const LogRows::Piece& piece = pieces[p];
        const LogRow* end = piece.rows + piece.count;
        auto upTo = next;
        while (upTo != late.end() && (p + 1 == pieces.size() || upTo->at < end[-1].at))
            ++upTo;
        if (upTo == next) {
            merged.addPiece(piece.block, piece.rows, piece.count);
            continue;
        }
        std::vector<LogRow> rows;
        rows.reserve(piece.count + std::size_t(upTo - next));
        std::merge(piece.rows, end, next, upTo, std::back_inserter(rows), earlier);
        next = upTo;
        for (const std::shared_ptr<LogRows::Block>& block : LogRows::split(std::move(rows)))
            merged.addPiece(block, block->data(), block->size());
    }
    // A rebuilt last block is not grown in place: it holds no spare room.
    m_tail.reset();
    m_rows = std::move(merged);
}

void ReadingsLog::prune()
{
    std::size_t drop = std::size_t(m_rows.lowerBound(m_now() - keepSeconds) - m_rows.begin());
    if (drop == 0)
        return;
    for (LogRows::Piece& piece : m_rows.m_pieces) {
        const std::size_t n = std::min(drop, piece.count);
        piece.rows += n;
        piece.count -= n;
        drop -= n;
        if (drop == 0)
            break;
    }
    m_rows.recount();
    if (m_rows.m_pieces.empty() || m_rows.m_pieces.back().block != m_tail)
        m_tail.reset();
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
