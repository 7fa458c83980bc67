#pragma once

#include "Foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// One JSON value of any shape, immutable. Numbers are 64-bit floats (integers
// included), booleans are never numbers, and a key present with null is kept apart
// from a missing key. Objects keep their input key order when written; the order is
// not part of the value. Unchanged subtrees are shared between copies.
//
// This is the kit's one JSON reader and writer: everything that reads or writes JSON
// goes through JSONTree::decode and JSONTree::encode (records via JSONCodec.h).
class JSONTree {
public:
    using Object = std::vector<std::pair<std::string, JSONTree>>;
    using Array = std::vector<JSONTree>;
    enum class Kind { object, array, string, number, boolean, null };

    JSONTree() = default; // null
    JSONTree(std::nullptr_t) {}
    JSONTree(double n) : m_v(n) {}
    JSONTree(int n) : m_v(static_cast<double>(n)) {}
    JSONTree(long long n) : m_v(static_cast<double>(n)) {}
    JSONTree(long n) : m_v(static_cast<double>(n)) {}
    JSONTree(bool b) : m_v(b) {}
    JSONTree(std::string s) : m_v(std::move(s)) {}
    JSONTree(std::string_view s) : m_v(std::string(s)) {}
    JSONTree(const char* s) : m_v(std::string(s)) {}
    JSONTree(const QString& s) : m_v(s.toStdString()) {}
    JSONTree(Array a) : m_v(std::make_shared<const Array>(std::move(a))) {}
    JSONTree(Object o) : m_v(std::make_shared<const Object>(std::move(o))) {}

    static JSONTree object(std::initializer_list<std::pair<std::string, JSONTree>> members)
    {
        return JSONTree(Object(members));
    }
    static JSONTree array(std::initializer_list<JSONTree> elements) { return JSONTree(Array(elements)); }

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The child under key when this is an object that has it (possibly the null
    // case); nullptr when the key is missing or this is not an object.
    const JSONTree* find(std::string_view key) const;
    const JSONTree* operator[](std::string_view key) const { return find(key); }

    const Object* object() const;
    const Array* array() const;
    const std::string* string() const;
    // Only finite numbers: NaN and infinities give nothing.
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    // The text as a QString, when this is a string.
    std::optional<QString> qstring() const;

    // Reads one JSON value (top-level scalars included). The error names the problem
    // and where it is (line and column).
    static Result<JSONTree> decode(std::string_view bytes);
    static Result<JSONTree> decode(const QByteArray& bytes) { return decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))); }

    // Writes compact JSON; numbers in their shortest round-trip form. A NaN or an
    // infinity cannot be written: that is an error, never a silent null.
    Result<QByteArray> encode() const;
    // Indented form for people to read.
    Result<QByteArray> encodeIndented() const;

    friend bool operator==(const JSONTree& a, const JSONTree& b);

private:
    // The variant's index order is the Kind order.
    using Value = std::variant<std::shared_ptr<const Object>, std::shared_ptr<const Array>, std::string, double, bool, std::monostate>;
    Value m_v{std::monostate{}};
};
