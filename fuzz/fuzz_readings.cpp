// A readings file as the host loads it at start-up, from a real file. The fast line
// reader may only take a line the record codec reads the same way.
#include "FuzzCheck.h"
#include "ReadingsLog/LogRowReader.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Foundation/JSONCodec.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

namespace {

void checkFastReader(std::string_view bytes)
{
    std::string padded;
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        // A last line without a newline ends at the input's end: for "a\nb", begin goes 0, 2, then
        // 4, past the size of 3, and the loop stops.
        std::size_t end = bytes.find('\n', begin);
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view line = bytes.substr(begin, end - begin);
        begin = end + 1;
        padded.assign(line);
        // Spaces follow the line in the copy, so whatever the reader sees past its end is never
        // the next line's bytes.
        padded.append(LogRowReader::padding, ' ');
        const std::optional<LogRow> fast = LogRowReader::readFast(padded.data(), line.size(), padded.size());
        // Declining a line is no failure; only a line it takes must match the codec.
        if (!fast)
            continue;
        auto codec = Json::decode<LogRow>(line);
        FUZZ_CHECK(codec.ok());
        FUZZ_CHECK(*codec == *fast);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("readings.jsonl"));
    {
        // The inner scope closes the file, flushing its buffered bytes before the log reads the
        // path.
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    checkFastReader(bytesOf(data, size));
    ReadingsLog log(path, [] { return Date::fromUnixSeconds(1765879200); });
    log.waitUntilLoaded();
    const LogRows& rows = log.rows();
    // Rows with equal times pass, since the comparison is strict.
    FUZZ_CHECK(std::is_sorted(rows.begin(), rows.end(), [](const LogRow& a, const LogRow& b) { return a.at < b.at; }));
    return 0;
}
