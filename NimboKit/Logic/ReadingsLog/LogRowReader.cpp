/*
 * Turns newline-separated JSON objects into rows with simdjson's on-demand parser. readBlocks cuts
 * the bytes at line ends into one part per thread, and readPart gives each part its own Reader. A
 * Reader tries readFast on a line and falls back to Json::decode when that returns nothing, so the
 * fast path may refuse a line whenever it is in doubt. Parser buffers and known texts live in the
 * Reader from line to line, which is why two threads must not share one. The blocks are joined in
 * file order after the threads have finished.
 */
#include "LogRowReader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>

#include <simdjson.h>

namespace {

using namespace simdjson;

// The values double as bit positions in readFast's `seen` mask, so they must stay below the width
// of unsigned. `unknown` comes last and is turned away before any shift.
enum Key : unsigned {
    at,
    soc,
    usableSoc,
    rangeMi,
    chargeLimit,
    charging,
    energyAddedKwh,
    chargerPowerKw,
    fast,
    odometerMi,
    tires,
    version,
    updateStatus,
    updateVersion,
    atHome,
    unknown
};

// Branches on the first byte so that at most three comparisons follow. The raw bytes are compared
// without unescaping, so a key written with a backslash escape comes out as unknown and the line
// goes to the codec. An empty key shows its closing quote here and lands in the default.
Key keyOf(ondemand::raw_json_string key)
{
    switch (key.raw()[0]) {
    case 'a':
        return key.unsafe_is_equal("at") ? at : key.unsafe_is_equal("atHome") ? atHome : unknown;
    case 's':
        return key.unsafe_is_equal("soc") ? soc : unknown;
    case 'u':
        return key.unsafe_is_equal("usableSoc")    ? usableSoc
            : key.unsafe_is_equal("updateStatus")  ? updateStatus
            : key.unsafe_is_equal("updateVersion") ? updateVersion
                                                   : unknown;
    case 'r':
        return key.unsafe_is_equal("rangeMi") ? rangeMi : unknown;
    case 'c':
        return key.unsafe_is_equal("charging")      ? charging
            : key.unsafe_is_equal("chargeLimit")    ? chargeLimit
            : key.unsafe_is_equal("chargerPowerKw") ? chargerPowerKw
                                                    : unknown;
    case 'e':
        return key.unsafe_is_equal("energyAddedKwh") ? energyAddedKwh : unknown;
    case 'f':
        return key.unsafe_is_equal("fast") ? fast : unknown;
    case 'o':
        return key.unsafe_is_equal("odometerMi") ? odometerMi : unknown;
    case 't':
        return key.unsafe_is_equal("tires") ? tires : unknown;
    case 'v':
        return key.unsafe_is_equal("version") ? version : unknown;
    default:
        return unknown;
    }
}

// Null for a key whose value is not an OptionalDouble; readFast uses that to pick the branch for a
// value. `at` is absent here because it is a Date and has its own branch.
OptionalDouble LogRow::*numberMember(Key k)
{
    switch (k) {
    case soc:
        return &LogRow::soc;
    case usableSoc:
        return &LogRow::usableSoc;
    case rangeMi:
        return &LogRow::rangeMi;
    case chargeLimit:
        return &LogRow::chargeLimit;
    case energyAddedKwh:
        return &LogRow::energyAddedKwh;
    case chargerPowerKw:
        return &LogRow::chargerPowerKw;
    case odometerMi:
        return &LogRow::odometerMi;
    default:
        return nullptr;
    }
}

SharedText LogRow::*textMember(Key k)
{
    switch (k) {
    case charging:
        return &LogRow::charging;
    case version:
        return &LogRow::version;
    case updateStatus:
        return &LogRow::updateStatus;
    case updateVersion:
        return &LogRow::updateVersion;
    default:
        return nullptr;
    }
}

// The four whitespace characters JSON allows, no more: accepting another one here would let
// through a line that is not valid JSON.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// How many significant digits a number's token has, leading zeros not counted.
std::size_t significantDigits(std::string_view token)
{
    // The exponent is cut off first, since its digits add nothing to the precision: "1.25e10"
    // counts 3.
    const std::string_view mantissa = token.substr(0, token.find_first_of("eE"));
    const std::size_t first = mantissa.find_first_not_of("-0.");
    if (first == std::string_view::npos)
        return 0;
    // Counts digits only, because the point and any whitespace after the number are still in the
    // token. Zeros after the first nonzero digit do count: "0.00120" gives 3.
    return std::size_t(
        std::count_if(mantissa.begin() + first, mantissa.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// A number as the codec reads it: a whole number is read as a 64-bit integer first,
// so "-0" is 0; a whole number too big for 64 bits is left to the codec, which reads it
// as the nearest 64-bit float. So is a fraction of more than 19 significant digits: this
// simdjson's on-demand reader misreads some of them ("0.53333333333333333333" as
// 0.164…), where the codec's reader does not.
bool readNumber(ondemand::value& value, std::string_view token, double& out)
{
    // A point or an exponent makes it a fraction. False means "not read here", and the caller then
    // gives up the whole line.
    if (token.find_first_of(".eE") != std::string_view::npos)
        return significantDigits(token) <= 19 && !value.get_double().get(out);
    int64_t i = 0;
    if (!value.get_int64().get(i)) {
        out = double(i);
        return true;
    }
    // Reached when the signed read fails, which covers whole numbers from 2^63 up to 2^64 - 1.
    uint64_t u = 0;
    if (!value.get_uint64().get(u)) {
        out = double(u);
        return true;
    }
    return false;
}

// is_transparent, together with std::equal_to<>, lets m_known be searched with a string_view, so a
// lookup of a known text builds no std::string.
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
};

// One per thread. Consecutive readings mostly repeat the previous row's texts, so each
// text field remembers its last text before asking the shared table.
class Reader {
public:
    // Walks the object once, in whatever order the keys come, and returns nothing at the first
    // surprise; the partly filled row is simply dropped. The simdjson calls return an error code,
    // so a true condition around get() means failure.
    std::optional<LogRow> readFast(const char* line, std::size_t size, std::size_t capacity)
    {
        ondemand::document doc;
        if (m_parser.iterate(padded_string_view(line, size, capacity)).get(doc))
            return std::nullopt;
        ondemand::object object;
        if (doc.get_object().get(object))
            return std::nullopt;
        LogRow row;
        unsigned seen = 0;
        const char* lastEnd = nullptr; // where the last value's token ends
        int closers = 1; // braces between that token and the end of the row
        for (auto result : object) {
            ondemand::field field;
            if (std::move(result).get(field))
                return std::nullopt;
            const Key k = keyOf(field.key());
            // A repeated key is refused as well: which of its values counts is the codec's
            // decision.
            if (k == unknown || (seen & (1u << k)))
                return std::nullopt;
            seen |= 1u << k;
            ondemand::value value = field.value();
            // The token runs up to the next structural character, so it may end in whitespace. It
            // is taken before the value is read, as both the type checks and the end-of-line check
            // need it.
            const std::string_view token = value.raw_json_token();
            if (token.empty())
                return std::nullopt;
            // Null leaves the member absent, as a default row has it. `at` cannot be absent, so a
            // null there refuses the line.
            if (token[0] == 'n') {
                bool isNull = false;
                if (k == at || value.is_null().get(isNull) || !isNull)
                    return std::nullopt;
                lastEnd = token.data() + token.size();
                closers = 1;
                continue;
            }
            if (k == tires) {
                if (!readTires(value, row, lastEnd))
                    return std::nullopt;
                // readTires leaves lastEnd after the last tire's number, so the tires object's own
                // brace is still to come as well as the row's, as in "2.9}}".
                closers = 2;
                continue;
            }
            lastEnd = token.data() + token.size();
            closers = 1;
            if (k == at) {
                double d = 0;
                if (!readNumber(value, token, d))
                    return std::nullopt;
                row.at = Date { d };
            } else if (auto number = numberMember(k)) {
                double d = 0;
                if (!readNumber(value, token, d))
                    return std::nullopt;
                row.*number = d;
            } else if (auto text = textMember(k)) {
                // The view points at text the parser has unescaped into its own buffer, which the
                // next line reuses; intern copies what it keeps.
                std::string_view s;
                if (value.get_string().get(s))
                    return std::nullopt;
                row.*text = intern(k, s);
            } else {
                // Only `fast` and `atHome` are left at this point. A new key that is neither
                // number nor text needs its own branch above, or it would be stored as atHome.
                bool b = false;
                if (value.get_bool().get(b))
                    return std::nullopt;
                (k == Key::fast ? row.fast : row.atHome) = b;
            }
        }
        if (!(seen & (1u << at)))
            return std::nullopt;
        // The iteration stops at the row's closing brace; anything after it makes the
        // line invalid JSON, which only the codec may judge.
        const char* end = line + size;
        // Not null here: `at` was seen, and its branch set lastEnd.
        const char* p = lastEnd;
        for (int i = 0; i < closers; ++i) {
            while (p < end && isSpace(*p))
                ++p;
            if (p == end || *p != '}')
                return std::nullopt;
            ++p;
        }
        while (p < end && isSpace(*p))
            ++p;
        // For {"at":1} x the loop consumes the brace, the space is skipped, and the x makes the
        // line fail here.
        if (p != end)
            return std::nullopt;
        return row;
    }

    std::optional<LogRow> line(const char* line, std::size_t size, std::size_t capacity)
    {
        // The parser reads past the end of the line, so the slack must be readable memory. Within
        // a file the following lines provide it; only lines ending less than 64 bytes before the
        // end of the input are copied.
        if (capacity < size + LogRowReader::padding) {
            m_padded.assign(line, size);
            m_padded.resize(size + LogRowReader::padding, ' ');
            line = m_padded.data();
            capacity = m_padded.size();
        }
        if (auto row = readFast(line, size, capacity))
            return row;
        // Gets the line without its padding. A line that fails here too is dropped by the caller.
        auto decoded = Json::decode<LogRow>(std::string_view(line, size));
        if (!decoded)
            return std::nullopt;
        return std::move(decoded).value();
    }

private:
    // Succeeds only if all four wheels are present, once each, as numbers; a null or missing wheel
    // sends the line to the codec. The row is written last, so a failure leaves its tires
    // untouched.
    bool readTires(ondemand::value value, LogRow& row, const char*& lastEnd)
    {
        ondemand::object object;
        if (value.get_object().get(object))
            return false;
        Tires t;
        unsigned seen = 0;
        for (auto result : object) {
            ondemand::field field;
            if (std::move(result).get(field))
                return false;
            const ondemand::raw_json_string key = field.key();
            double Tires::*member = key.unsafe_is_equal("fl") ? &Tires::fl
                : key.unsafe_is_equal("fr")                   ? &Tires::fr
                : key.unsafe_is_equal("rl")                   ? &Tires::rl
                : key.unsafe_is_equal("rr")                   ? &Tires::rr
                                                              : nullptr;
            // A null member also yields 8, which does no harm because the next test checks the
            // member first.
            const unsigned bit = member == &Tires::fl ? 1 : member == &Tires::fr ? 2 : member == &Tires::rl ? 4 : 8;
            if (!member || (seen & bit))
                return false;
            seen |= bit;
            ondemand::value v = field.value();
            const std::string_view token = v.raw_json_token();
            double d = 0;
            if (!readNumber(v, token, d))
                return false;
            t.*member = d;
            lastEnd = token.data() + token.size();
        }
        // 15 is 1 + 2 + 4 + 8, all four wheels.
        if (seen != 15)
            return false;
        row.tires = t;
        return true;
    }

    SharedText intern(Key k, std::string_view s)
    {
        Last& slot = m_last[slotOf(k)];
        // The test of slot.text keeps a slot that was never filled, whose bytes are empty, from
        // matching an empty string.
        if (slot.text && slot.bytes == s)
            return slot.text;
        auto it = m_known.find(s);
        // fromUtf8 runs once per distinct text in this Reader; later rows copy the handle from the
        // table.
        SharedText text
            = it != m_known.end() ? it->second : m_known.emplace(std::string(s), SharedText::fromUtf8(s)).first->second;
        slot.bytes.assign(s);
        slot.text = text;
        return text;
    }

    // Only for the four keys textMember accepts; any other key would share updateVersion's slot.
    static int slotOf(Key k) { return k == charging ? 0 : k == version ? 1 : k == updateStatus ? 2 : 3; }

    struct Last {
        std::string bytes;
        SharedText text;
    };

    ondemand::parser m_parser;
    std::string m_padded;
    Last m_last[4];
    // Entries are never removed, so it grows with the number of distinct texts, not of rows.
    std::unordered_map<std::string, SharedText, Hash, std::equal_to<>> m_known;
};

// Whether a line may hold a row: an object ({"at":0} at the least) of a sane length.
// Blank lines and stray bytes take no slot in the result, and no line is held whole.
bool candidate(const char* line, std::size_t size)
{
    if (size < 8 || size > LogRowReader::maxLine)
        return false;
    std::size_t i = 0;
    while (i < size && isSpace(line[i]))
        ++i;
    return i < size && line[i] == '{';
}

// Calls f(line, size) for each candidate line of bytes[from, to).
template<class F> void forEachCandidate(std::string_view bytes, std::size_t from, std::size_t to, F&& f)
{
    // The callback receives the line's offset in bytes, not a pointer, so that readPart can work
    // out how much readable memory follows it.
    const char* base = bytes.data();
    std::size_t pos = from;
    while (pos < to) {
        const void* nl = std::memchr(base + pos, '\n', to - pos);
        // The last line may lack a newline and then ends at `to`. The newline itself is not part
        // of the line.
        const std::size_t lineEnd = nl ? std::size_t(static_cast<const char*>(nl) - base) : to;
        if (candidate(base + pos, lineEnd - pos))
            f(pos, lineEnd - pos);
        pos = lineEnd + 1;
    }
}

// Goes through the same filter as the reading pass, so readPart's countdown matches the lines it
// will visit.
std::size_t countCandidates(std::string_view bytes, std::size_t from, std::size_t to)
{
    std::size_t n = 0;
    forEachCandidate(bytes, from, to, [&](std::size_t, std::size_t) { ++n; });
    return n;
}

// Reads the lines of part into blocks appended to out. Each block has room for the
// candidate lines still to come, up to blockRows, so only failed lines leave room unused.
void readPart(std::string_view whole, std::size_t from, std::size_t to, std::size_t blockRows,
    std::vector<std::vector<LogRow>>& out)
{
    Reader reader;
    std::size_t left = countCandidates(whole, from, to);
    std::vector<LogRow>* block = nullptr;
    forEachCandidate(whole, from, to, [&](std::size_t pos, std::size_t size) {
        if (auto row = reader.line(whole.data() + pos, size, whole.size() - pos)) {
            // A full block is never grown, since that would move its rows; a new one is opened
            // instead. With 2500 good lines and blockRows 1000 the blocks reserve 1000, 1000 and
            // 500.
            if (!block || block->size() == block->capacity()) {
                block = &out.emplace_back();
                block->reserve(std::min(left, blockRows));
            }
            block->push_back(*row);
        }
        // Counts down for failed lines too, as `left` is the number of candidates not yet visited.
        --left;
    });
}

} // namespace

std::optional<LogRow> LogRowReader::readFast(const char* line, std::size_t size, std::size_t capacity)
{
    // Kept per thread across calls, so repeated calls reuse the parser's buffers and the known
    // texts.
    thread_local Reader reader;
    return reader.readFast(line, size, capacity);
}

std::vector<std::vector<LogRow>> LogRowReader::readBlocks(std::string_view bytes, std::size_t blockRows)
{
    // Below a few megabytes a thread costs more than it saves.
    const unsigned threads
        = bytes.size() < (std::size_t(4) << 20) ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // Part i covers cuts[i] up to cuts[i + 1], and every cut is 0, the start of a line or the end
    // of the input, so no line is split between two threads.
    std::vector<std::size_t> cuts { 0 };
    for (unsigned i = 1; i < threads; ++i) {
        // A long line can push a cut beyond the next even share; the max keeps the cuts ascending.
        // Without a further newline the cut is the end of the input and the remaining parts are
        // empty.
        std::size_t at = std::max(cuts.back(), bytes.size() * i / threads);
        const void* nl = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        cuts.push_back(nl ? std::size_t(static_cast<const char*>(nl) - bytes.data()) + 1 : bytes.size());
    }
    cuts.push_back(bytes.size());

    // Sized before the threads start, so each one appends to its own element and no lock is
    // needed.
    std::vector<std::vector<std::vector<LogRow>>> parts(threads);
    {
        // The jthreads join when this scope closes, so `parts` is complete before it is read
        // below. The calling thread reads part 0 itself.
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i)
            helpers.emplace_back([&, i] { readPart(bytes, cuts[i], cuts[i + 1], blockRows, parts[i]); });
        readPart(bytes, cuts[0], cuts[1], blockRows, parts[0]);
    }
    // Moves whole blocks, not rows; taking the parts by index keeps the file's order.
    std::vector<std::vector<LogRow>> blocks = std::move(parts[0]);
    for (unsigned i = 1; i < threads; ++i)
        blocks.insert(blocks.end(), std::make_move_iterator(parts[i].begin()), std::make_move_iterator(parts[i].end()));
    return blocks;
}
