/*
 * Turns JSON bytes into JSONTree values, writes trees back as text, and gives JSONNode its
 * read-only view of a document still held by the parser. Both reading paths go through
 * parseDocument, which drops a byte-order mark, retries when a long integer was refused, and on
 * failure works out the line and column. A tree copies everything out of the parser and outlives
 * it, while a node is only a handle into the parser's memory and is good only during the parse
 * callback. Writing runs one recursive Writer whose failure flag discards the whole output when a
 * number is not finite.
 */
#include "JSONTree.h"

#include "Foundation/Utf8.h"

#include "JSONNode.h"


#include <algorithm>

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Copies an element and everything below it into a tree that owns its data, so the parser can be
// reused afterwards. The recursion goes as deep as the document nests, which the parser has
// already limited.
JSONTree fromElement(simdjson::dom::element e)
{
    using simdjson::dom::element_type;
    // The value_unsafe calls below skip the parser's error check; that holds because the matching
    // case has just established the type.
    switch (e.type()) {
    case element_type::OBJECT: {
        simdjson::dom::object obj = e.get_object().value_unsafe();
        JSONTree::Object members;
        members.reserve(obj.size());
        // Members are appended in input order with duplicates kept; find later returns the first
        // of them.
        for (auto field : obj)
            members.emplace_back(std::string(field.key), fromElement(field.value));
        return JSONTree(std::move(members));
    }
    case element_type::ARRAY: {
        simdjson::dom::array arr = e.get_array().value_unsafe();
        JSONTree::Array elements;
        elements.reserve(arr.size());
        for (auto child : arr)
            elements.push_back(fromElement(child));
        return JSONTree(std::move(elements));
    }
    case element_type::STRING: return JSONTree(std::string_view(e.get_string().value_unsafe()));
    // Integers become 64-bit floats, so beyond 2^53 neighbours merge: 9007199254740993 is held as
    // 9007199254740992.
    case element_type::INT64: return JSONTree(static_cast<double>(e.get_int64().value_unsafe()));
    case element_type::UINT64: return JSONTree(static_cast<double>(e.get_uint64().value_unsafe()));
    case element_type::DOUBLE: return JSONTree(e.get_double().value_unsafe());
    case element_type::BOOL: return JSONTree(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return JSONTree();
    }
    return JSONTree();
}

// The value of a hexadecimal digit, or -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code point of the \uXXXX escape at p, or -1 when there is none.
long escapedUnit(std::string_view bytes, std::size_t p)
{
    // The bounds test comes first, so callers may pass a position at or past the end, as
    // firstRefusedByte does when it looks for the second half of a pair.
    if (p + 6 > bytes.size() || bytes[p] != '\\' || bytes[p + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t k = p + 2; k < p + 6; ++k) {
        const int digit = hexValue(bytes[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The length of the UTF-8 sequence at p, or 0 when it is not one (overlong forms and
// encoded surrogates included).
std::size_t sequenceLength(std::string_view bytes, std::size_t p)
{
    const auto lead = static_cast<unsigned char>(bytes[p]);
    if (lead < 0x80)
        return 1;
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // The lead byte's high bits give the length, and its remaining bits start the code point. A
    // stray continuation byte such as 0x80 matches none of the patterns and yields 0.
    if ((lead & 0xE0) == 0xC0) {
        n = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (p + n > bytes.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(bytes[p + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the least code point that needs that many bytes. C0 80 decodes
    // to 0, below 0x80, so it is refused as overlong; ED A0 80 decodes to 0xD800 and is refused as
    // a surrogate.
    static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The first byte that the kit refuses inside a string or between values: a NUL, a byte that
// is not UTF-8, a control character in a string, or an escaped surrogate without its pair.
std::size_t firstRefusedByte(std::string_view bytes)
{
    // Tracks strings only as far as needed to know which rules apply. Outside them, control
    // characters other than NUL pass here and are left to syntaxErrorOffset.
    bool inString = false;
    for (std::size_t p = 0; p < bytes.size();) {
        const char c = bytes[p];
        const std::size_t n = sequenceLength(bytes, p);
        if (c == '\0' || n == 0 || (inString && static_cast<unsigned char>(c) < 0x20))
            return p;
        if (!inString) {
            inString = c == '"';
            p += n;
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            const long unit = escapedUnit(bytes, p);
            // A low surrogate is reached here only when no high one came before it, since a valid
            // pair is consumed whole below.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return p;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const long low = escapedUnit(bytes, p + 6);
                if (low < 0xDC00 || low > 0xDFFF)
                    return p;
                // Both escapes of the pair are skipped together, 6 bytes each; stepping by 6 would
                // meet the low half alone and refuse it.
                p += 12;
                continue;
            }
            p += unit >= 0 ? 6 : 2;
            continue;
        }
        p += n;
    }
    return bytes.size();
}

// Where a document stops being JSON: the offset of the first byte that no valid document
// could have there (the end when it is valid, or cut short). One pass, no copy, memory
// only for the nesting; the parser's own limit of nesting applies.
std::size_t syntaxErrorOffset(std::string_view s)
{
    constexpr std::size_t maxDepth = 1024;
    const std::size_t n = s.size();
    std::size_t p = 0;
    const auto digit = [&](std::size_t at) { return at < n && s[at] >= '0' && s[at] <= '9'; };
    const auto hex = [&](std::size_t at) {
        return at < n && ((s[at] >= '0' && s[at] <= '9') || (s[at] >= 'a' && s[at] <= 'f') || (s[at] >= 'A' && s[at] <= 'F'));
    };
    // Each reader starts at its first byte and leaves p past the token, or at the fault.
    const auto string = [&] {
        for (++p; p < n;) {
            const auto c = static_cast<unsigned char>(s[p]);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            // Bytes from 0x80 up pass without a UTF-8 check, which firstRefusedByte makes
            // separately.
            if (c != '\\') {
                ++p;
                continue;
            }
            // A backslash as the last byte means the text was cut short, so the fault is placed at
            // the end and not on the backslash.
            if (p + 1 >= n) {
                p = n;
                return false;
            }
            const char e = s[p + 1];
            if (e == 'u') {
                for (std::size_t k = 2; k < 6; ++k)
                    if (!hex(p + k)) {
                        p = std::min(p + k, n);
                        return false;
                    }
                p += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p += 2;
            } else {
                // Leaves p on the character after the backslash, since that is the byte no valid
                // escape could have.
                ++p;
                return false;
            }
        }
        return false;
    };
    const auto number = [&] {
        if (s[p] == '-')
            ++p;
        // A leading zero ends the integer part. For 01 the reader succeeds after the 0, and the
        // main loop then reports the 1 at offset 1 as text after the document.
        if (p < n && s[p] == '0')
            ++p;
        else if (digit(p))
            while (digit(p))
                ++p;
        else
            return false;
        // A point or an exponent must be followed by at least one digit; otherwise p is left on
        // the byte where that digit was due, or at the end.
        if (p < n && s[p] == '.') {
            if (!digit(++p))
                return false;
            while (digit(p))
                ++p;
        }
        if (p < n && (s[p] == 'e' || s[p] == 'E')) {
            ++p;
            if (p < n && (s[p] == '+' || s[p] == '-'))
                ++p;
            if (!digit(p))
                return false;
            while (digit(p))
                ++p;
        }
        return true;
    };
    const auto literal = [&](std::string_view word) {
        for (const char w : word) {
            if (p >= n || s[p] != w)
                return false;
            ++p;
        }
        return true;
    };

    // What the grammar allows next. The two OrClose states for values and keys are entered only
    // right after an opening bracket, so [] and {} pass, while a comma leads to plain value or
    // key: [1,] stops at offset 3, on the bracket.
    enum class Expect { value, valueOrClose, keyOrClose, key, colon, commaOrClose, end };
    std::vector<char> open; // the '{' and '[' not closed yet
    Expect expect = Expect::value;
    // Run after a scalar and after a closing bracket alike, once the closed container has been
    // popped; an empty stack then means the root value is complete.
    const auto afterValue = [&] { expect = open.empty() ? Expect::end : Expect::commaOrClose; };
    for (;;) {
        while (p < n && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r'))
            ++p;
        // Covers both a complete document and one cut short; the caller already knows that parsing
        // failed and needs only the position.
        if (p >= n)
            return n;
        const char c = s[p];
        switch (expect) {
        case Expect::valueOrClose:
            if (c == ']') {
                open.pop_back();
                ++p;
                afterValue();
                break;
            }
            [[fallthrough]];
        case Expect::value:
            if (c == '{' || c == '[') {
                // The bracket that would open one level too many is the reported position, in line
                // with the parser's nesting error.
                if (open.size() >= maxDepth)
                    return p;
                open.push_back(c);
                ++p;
                expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                break;
            }
            // The first byte selects the reader, and the whole condition is true on failure. The
            // readers have moved p to the fault by then, so p and not the start of the token is
            // returned.
            if (c == '"' ? !string()
                    : c == '-' || digit(p) ? !number()
                    : c == 't'             ? !literal("true")
                    : c == 'f'             ? !literal("false")
                    : c == 'n'             ? !literal("null")
                                           : true)
                return std::min(p, n);
            afterValue();
            break;
        case Expect::keyOrClose:
            if (c == '}') {
                open.pop_back();
                ++p;
                afterValue();
                break;
            }
            [[fallthrough]];
        case Expect::key:
            if (c != '"' || !string())
                return std::min(p, n);
            expect = Expect::colon;
            break;
        case Expect::colon:
            if (c != ':')
                return p;
            ++p;
            expect = Expect::value;
            break;
        case Expect::commaOrClose:
            if (c == ',') {
                ++p;
                // The innermost open bracket decides whether a key or a value follows the comma.
                // The stack cannot be empty here, because afterValue chooses commaOrClose only
                // when something is open.
                expect = open.back() == '{' ? Expect::key : Expect::value;
                break;
            }
            // The closer must match the innermost opener, so [1} stops at offset 2.
            if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
                open.pop_back();
                ++p;
                afterValue();
                break;
            }
            return p;
        // Whitespace was skipped above, so whatever is left follows a finished root value: {} x
        // stops at offset 3.
        case Expect::end:
            return p;
        }
    }
}

// simdjson says what is wrong but not where; on the error path only, the first byte where
// the text stops being JSON, or an earlier one that the kit refuses in a string.
qsizetype failingOffset(std::string_view bytes)
{
    const std::size_t offset = std::min(syntaxErrorOffset(bytes), firstRefusedByte(bytes));
    return std::clamp<qsizetype>(static_cast<qsizetype>(offset), 0, static_cast<qsizetype>(bytes.size()));
}

// "line L, column C" of a byte offset.
QString place(std::string_view bytes, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, static_cast<qsizetype>(bytes.size()));
    int line = 1;
    int column = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        if (bytes[static_cast<std::size_t>(i)] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// The text with ".0" after every integer of 19 digits or more outside strings, so that
// the parser reads those as the nearest 64-bit float instead of refusing the document.
// `added` gets the offsets in the new text where ".0" went in.
std::string withLongIntegersAsFloats(std::string_view bytes, std::vector<std::size_t>& added)
{
    std::string out;
    out.reserve(bytes.size() + 16);
    bool inString = false;
    for (std::size_t p = 0; p < bytes.size();) {
        const char c = bytes[p];
        if (inString) {
            out.push_back(c);
            // Copies an escape's second byte along with the backslash, so an escaped quote does
            // not flip the string state and digits inside strings stay untouched.
            if (c == '\\' && p + 1 < bytes.size())
                out.push_back(bytes[++p]);
            else if (c == '"')
                inString = false;
            ++p;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            inString = c == '"';
            out.push_back(c);
            ++p;
            continue;
        }
        std::size_t end = p;
        bool integral = true;
        int digits = 0;
        // Takes the whole run of number characters without checking its grammar; a malformed run
        // is copied unchanged or lengthened, and the parser still judges it.
        for (; end < bytes.size(); ++end) {
            const char d = bytes[end];
            if (d >= '0' && d <= '9')
                ++digits;
            else if (d == '.' || d == 'e' || d == 'E')
                integral = false;
            else if (d != '-' && d != '+')
                break;
        }
        out.append(bytes.substr(p, end - p));
        // 18 digits always fit in 64 bits, so 19 is the first length that may not. A number with a
        // point or an exponent is already read as a float and needs no suffix.
        if (integral && digits >= 19) {
            // Recorded before appending, so the offset is that of the point itself in the new
            // text.
            added.push_back(out.size());
            out.append(".0");
        }
        p = end;
    }
    return out;
}

// Drops one mark at most. parseDocument continues with the shortened view, so positions in error
// messages count from the byte after the mark.
std::string_view withoutByteOrderMark(std::string_view bytes)
{
    return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// Each text is a clause that parseDocument places between "Not valid JSON: " and the position,
// hence the lower case and no full stop.
QString describe(simdjson::error_code code)
{
    switch (code) {
    case simdjson::EMPTY: return QStringLiteral("the input is empty");
    case simdjson::UTF8_ERROR: return QStringLiteral("the input is not valid UTF-8");
    case simdjson::DEPTH_ERROR: return QStringLiteral("the input nests too deeply");
    case simdjson::NUMBER_ERROR: return QStringLiteral("a number cannot be read as a 64-bit float");
    case simdjson::UNCLOSED_STRING: return QStringLiteral("a string is not closed");
    case simdjson::STRING_ERROR: return QStringLiteral("a string is malformed");
    case simdjson::CAPACITY: return QStringLiteral("the input is too large");
    default: return QStringLiteral("the input is not valid JSON");
    }
}

// Parses one document as the kit reads JSON: a UTF-8 byte-order mark at the start is
// skipped, and every number is a 64-bit float, so an integer past 64 bits reads as the
// nearest one. The error is a finished sentence.
Result<simdjson::dom::element> parseDocument(simdjson::dom::parser& parser, std::string_view bytes)
{
    bytes = withoutByteOrderMark(bytes);
    simdjson::dom::element root;
    // The returned element points into the parser, so it is usable only until that parser reads
    // another document or is destroyed.
    auto code = parser.parse(bytes.data(), bytes.size()).get(root);
    if (code == simdjson::SUCCESS)
        return root;
    // The strings of the document live in the parser, not in the text it read.
    std::vector<std::size_t> added;
    // Built after any failure, not just a number error, because the position is searched for in
    // this text as well.
    const std::string widened = withLongIntegersAsFloats(bytes, added);
    if (code == simdjson::NUMBER_ERROR && !added.empty()) {
        // Overwrites code, so when the second attempt fails too, the message describes the fault
        // that remains and not the long integer.
        code = parser.parse(widened.data(), widened.size()).get(root);
        if (code == simdjson::SUCCESS)
            return root;
    }
    // Found in the widened text, where long integers are no fault; each ".0" before the
    // failure is taken back out of its offset.
    qsizetype offset = failingOffset(widened);
    // Each insertion is two bytes long. In [12345678901234567890 x the suffix goes in at 21 and
    // the x is found at 24; one insertion lies before it, so the offset becomes 22, its place in
    // the original text.
    offset -= 2 * std::count_if(added.begin(), added.end(), [&](std::size_t at) { return qsizetype(at) < offset; });
    return fail(QStringLiteral("Not valid JSON: %1 (at %2).").arg(describe(code), place(bytes, offset)));
}

// Accumulates the text of one tree. The failed flag is never cleared once set, and writing carries
// on regardless, so out may be read only after checking it, as write does.
struct Writer {
    std::string out;
    bool indent = false;
    int depth = 0;
    bool failed = false;

    void newline()
    {
        if (!indent)
            return;
        out.push_back('\n');
        // Two spaces per level, so depth must already have its new value when this runs.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    void string(std::string_view s)
    {
        out.push_back('"');
        for (char ch : s) {
            // The unsigned copy matters: where char is signed, UTF-8 bytes from 0x80 up would be
            // negative and fall under the 0x20 test below.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xf]);
                } else {
                    out.push_back(ch);
                }
            }
        }
        out.push_back('"');
    }

    void number(double d)
    {
        if (!std::isfinite(d)) {
            failed = true;
            return;
        }
        char buf[32];
        // Whole numbers (millisecond times, counts) read better without an exponent. Past
        // 1e17 they keep it: plain digits past 64 bits are not JSON that a reader (ours
        // included) accepts.
        const bool whole = std::trunc(d) == d && !(d == 0 && std::signbit(d));
        char* const last = buf + sizeof buf;
        // The error code needs no check: whole numbers below 1e17 take at most 18 characters and
        // the shortest form of a double at most 24, within the 32 of the buffer.
        auto [end, ec] = whole && std::fabs(d) < 1e17 ? std::to_chars(buf, last, static_cast<long long>(d))
            : whole                                   ? std::to_chars(buf, last, d, std::chars_format::scientific)
                                                      : std::to_chars(buf, last, d);
        out.append(buf, end);
    }

    void value(const JSONTree& t)
    {
        switch (t.kind()) {
        case JSONTree::Kind::object: {
            const auto& members = *t.object();
            out.push_back('{');
            ++depth;
            bool first = true;
            for (const auto& [k, v] : members) {
                if (!first)
                    out.push_back(',');
                first = false;
                newline();
                string(k);
                out += indent ? ": " : ":";
                value(v);
            }
            // Lowered before the closing line break so that the bracket lines up with the line
            // that opened it. An empty object gets no break and is written as {}.
            --depth;
            if (!members.empty())
                newline();
            out.push_back('}');
            break;
        }
        case JSONTree::Kind::array: {
            const auto& elements = *t.array();
            out.push_back('[');
            ++depth;
            bool first = true;
            for (const auto& v : elements) {
                if (!first)
                    out.push_back(',');
                first = false;
                newline();
                value(v);
            }
            --depth;
            if (!elements.empty())
                newline();
            out.push_back(']');
            break;
        }
        case JSONTree::Kind::string: string(*t.string()); break;
        case JSONTree::Kind::number: {
            // number() hides non-finite values; read the raw payload to report them.
            const auto n = t.number();
            if (n)
                number(*n);
            else
                failed = true;
            break;
        }
        case JSONTree::Kind::boolean: out += *t.boolean() ? "true" : "false"; break;
        case JSONTree::Kind::null: out += "null"; break;
        }
    }
};

Result<QByteArray> write(const JSONTree& tree, bool indent)
{
    Writer w;
    w.indent = indent;
    w.value(tree);
    if (w.failed)
        return fail(QStringLiteral("A NaN or infinite number cannot be written as JSON."));
    return QByteArray(w.out.data(), static_cast<qsizetype>(w.out.size()));
}

// Compares string values only; object keys are matched byte for byte in operator==.
bool stringsEqual(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    const auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) || ascii(b))
        return false;
    // Canonically equivalent texts are equal, as the platform's string equality says.
    const auto text = [](const std::string& s) { return utf8Text(s.data(), static_cast<qsizetype>(s.size())); };
    // With form C, é written as U+00E9 equals e followed by U+0301.
    return text(a).normalized(QString::NormalizationForm_C) == text(b).normalized(QString::NormalizationForm_C);
}

} // namespace

// Returns a pointer into this tree's own data. Null means no such key or not an object; a member
// holding JSON null gives a valid pointer to a null tree.
const JSONTree* JSONTree::find(std::string_view key) const
{
    const Object* members = object();
    if (!members)
        return nullptr;
    for (const auto& [k, v] : *members)
        if (k == key)
            return &v;
    return nullptr;
}

const JSONTree::Object* JSONTree::object() const
{
    // The container sits behind a shared pointer to const. The raw pointer handed out does not
    // extend its life, so it must not outlast the trees that share it.
    const auto* p = std::get_if<std::shared_ptr<const Object>>(&m_v);
    return p ? p->get() : nullptr;
}

const JSONTree::Array* JSONTree::array() const
{
    const auto* p = std::get_if<std::shared_ptr<const Array>>(&m_v);
    return p ? p->get() : nullptr;
}

const std::string* JSONTree::string() const { return std::get_if<std::string>(&m_v); }

// Empty for an infinity or NaN even though the value is a number; Writer relies on this to refuse
// such a tree.
std::optional<double> JSONTree::number() const
{
    const auto* p = std::get_if<double>(&m_v);
    if (!p || !std::isfinite(*p))
        return std::nullopt;
    return *p;
}

std::optional<bool> JSONTree::boolean() const
{
    const auto* p = std::get_if<bool>(&m_v);
    return p ? std::optional<bool>(*p) : std::nullopt;
}

std::optional<QString> JSONTree::qstring() const
{
    const auto* s = string();
    return s ? std::optional<QString>(utf8Text(s->data(), static_cast<qsizetype>(s->size()))) : std::nullopt;
}

Result<JSONTree> JSONTree::decode(std::string_view bytes)
{
    // One parser per thread: it keeps its buffers between documents.
    thread_local simdjson::dom::parser parser;
    const auto root = parseDocument(parser, bytes);
    if (!root)
        return Unexpected { root.error() };
    // The copy finishes before the next decode on this thread can overwrite the parser's buffers.
    // This parser is separate from the one in JSONNode::parseWith, so calling decode inside a node
    // callback leaves the nodes intact.
    return fromElement(*root);
}

Result<QByteArray> JSONTree::encode() const { return write(*this, false); }
Result<QByteArray> JSONTree::encodeIndented() const { return write(*this, true); }

bool operator==(const JSONTree& a, const JSONTree& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONTree::Kind::object: {
        const auto& x = *a.object();
        const auto& y = *b.object();
        // With equal sizes and each member of x matched to a different member of y, nothing in y
        // can be left over.
        if (x.size() != y.size())
            return false;
        // Member order is not part of the value. A repeated key is matched occurrence by
        // occurrence, so that every tree equals itself and its own re-read.
        for (auto member = x.begin(); member != x.end(); ++member) {
            const std::string& key = member->first;
            // Counts earlier members with the same key. For the second of two "a" members it is 1:
            // the search passes the first "a" in y, lowering the count to 0, and stops at the
            // second. The count drops only on a key match because && skips the rest otherwise.
            auto occurrence = std::count_if(x.begin(), member, [&](const auto& m) { return m.first == key; });
            const auto other
                = std::find_if(y.begin(), y.end(), [&](const auto& m) { return m.first == key && occurrence-- == 0; });
            if (other == y.end() || !(member->second == other->second))
                return false;
        }
        return true;
    }
    case JSONTree::Kind::array: return *a.array() == *b.array();
    case JSONTree::Kind::string: return stringsEqual(*a.string(), *b.string());
    // Reads the raw payload because number() is empty for an infinity and could not be
    // dereferenced.
    case JSONTree::Kind::number: return std::get<double>(a.m_v) == std::get<double>(b.m_v);
    case JSONTree::Kind::boolean: return *a.boolean() == *b.boolean();
    case JSONTree::Kind::null: return true;
    }
    return false;
}

// --- JSONNode ---

namespace {

// JSONNode stores an element as 16 opaque bytes and copies it with memcpy. Both depend on this
// size and on the type being trivially copyable, so a simdjson that changes either stops the build
// here.
static_assert(sizeof(simdjson::dom::element) == 16 && std::is_trivially_copyable_v<simdjson::dom::element>);

simdjson::dom::element elementOf(const unsigned char* raw)
{
    simdjson::dom::element e;
    std::memcpy(static_cast<void*>(&e), raw, sizeof e);
    return e;
}

} // namespace

// The one place that converts between a node's opaque bytes and the parser's element; JSONNode
// names it as a friend so that the header needs no simdjson types.
struct JSONNodeAccess {
    static JSONNode wrap(simdjson::dom::element e)
    {
        JSONNode n;
        std::memcpy(n.m_element, static_cast<const void*>(&e), sizeof e);
        return n;
    }
    static simdjson::dom::element element(const JSONNode& n) { return elementOf(n.m_element); }
};

JSONNode::Kind JSONNode::kind() const
{
    using simdjson::dom::element_type;
    switch (JSONNodeAccess::element(*this).type()) {
    case element_type::OBJECT: return Kind::object;
    case element_type::ARRAY: return Kind::array;
    case element_type::STRING: return Kind::string;
    // The parser's three numeric types count as one kind, just as a tree holds only floats.
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return Kind::number;
    case element_type::BOOL: return Kind::boolean;
    case element_type::NULL_VALUE: return Kind::null;
    }
    return Kind::null;
}

std::optional<JSONNode> JSONNode::find(std::string_view key) const
{
    const auto e = JSONNodeAccess::element(*this);
    if (!e.is_object())
        return std::nullopt;
    const simdjson::dom::object members = e.get_object().value_unsafe();
    // The first of duplicate keys wins, as in JSONTree::find.
    for (auto field : members)
        if (field.key == key)
            return JSONNodeAccess::wrap(field.value);
    return std::nullopt;
}

std::optional<double> JSONNode::number() const
{
    const auto e = JSONNodeAccess::element(*this);
    double d = 0;
    switch (e.type()) {
    case simdjson::dom::element_type::INT64: d = static_cast<double>(e.get_int64().value_unsafe()); break;
    case simdjson::dom::element_type::UINT64: d = static_cast<double>(e.get_uint64().value_unsafe()); break;
    case simdjson::dom::element_type::DOUBLE: d = e.get_double().value_unsafe(); break;
    default: return std::nullopt;
    }
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<std::int64_t> JSONNode::integer() const
{
    // Through the 64-bit float, as every JSON number is read: past 2^53 an integer is the
    // nearest float, exactly as a tree holds it.
    const auto d = number();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!d || std::trunc(*d) != *d || *d < -9223372036854775808.0 || *d >= 9223372036854775808.0)
        return std::nullopt;
    // The range check has to precede this cast, which is undefined outside 64 bits.
    // 9223372036854775807 rounds up to 2^63 as a float and so is refused, although it fits as
    // written.
    return static_cast<std::int64_t>(*d);
}

std::optional<bool> JSONNode::boolean() const
{
    const auto e = JSONNodeAccess::element(*this);
    if (!e.is_bool())
        return std::nullopt;
    return e.get_bool().value_unsafe();
}

// The view points into the parser's memory; copy it, as qstring does, to keep the text beyond the
// callback.
std::optional<std::string_view> JSONNode::string() const
{
    const auto e = JSONNodeAccess::element(*this);
    if (!e.is_string())
        return std::nullopt;
    return e.get_string().value_unsafe();
}

std::optional<QString> JSONNode::qstring() const
{
    const auto s = string();
    if (!s)
        return std::nullopt;
    return utf8Text(s->data(), static_cast<qsizetype>(s->size()));
}

std::optional<std::vector<JSONNode>> JSONNode::array() const
{
    const auto e = JSONNodeAccess::element(*this);
    if (!e.is_array())
        return std::nullopt;
    const simdjson::dom::array elements = e.get_array().value_unsafe();
    std::vector<JSONNode> out;
    // Only the handles are copied; the children's contents stay in the parser, so the vector must
    // not be kept past the callback.
    out.reserve(elements.size());
    for (auto child : elements)
        out.push_back(JSONNodeAccess::wrap(child));
    return out;
}

std::optional<JSONNode::Members> JSONNode::object() const
{
    const auto e = JSONNodeAccess::element(*this);
    if (!e.is_object())
        return std::nullopt;
    const simdjson::dom::object members = e.get_object().value_unsafe();
    Members out;
    out.reserve(members.size());
    for (auto field : members)
        out.push_back({field.key, JSONNodeAccess::wrap(field.value)});
    return out;
}

std::size_t JSONNode::members(Member* out, std::size_t capacity) const
{
    const auto e = JSONNodeAccess::element(*this);
    if (!e.is_object())
        return 0;
    const simdjson::dom::object fields = e.get_object().value_unsafe();
    std::size_t count = 0;
    for (auto field : fields) {
        // Goes on counting after the buffer is full so that the caller can tell it was too small.
        // For 30 members and a capacity of 24 it fills 24 and returns 30, and MemberTable then
        // calls again with room for all.
        if (count < capacity)
            out[count] = {field.key, JSONNodeAccess::wrap(field.value)};
        ++count;
    }
    return count;
}

JSONTree JSONNode::tree() const { return fromElement(JSONNodeAccess::element(*this)); }

Result<Done> JSONNode::parseWith(std::string_view bytes, void (*call)(void*, const JSONNode&), void* context)
{
    // The calling thread's parser, unless a decode is already using it further up the
    // stack (a codec that parses a document of its own): then a parser just for this one.
    thread_local simdjson::dom::parser shared;
    thread_local bool busy = false;
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser& parser = busy ? own.emplace() : shared;
    // Set before parsing and held through the callback, because nodes read the parser's memory all
    // that time; a nested parse sees the flag and takes its own parser.
    const bool wasBusy = std::exchange(busy, true);
    const auto root = parseDocument(parser, bytes);
    if (root)
        call(context, JSONNodeAccess::wrap(*root));
    // Restores the earlier value and does not simply clear it: after a nested parse the outer one
    // is still using the shared parser.
    busy = wasBusy;
    if (!root)
        return Unexpected { root.error() };
    return Done{};
}
