#pragma once

#include "Foundation/JSONCodec.h"

#include <concepts>
#include <cstddef>
#include <variant>

// One scalar parameter of a command: a string, a number, a boolean or null, written as
// the bare JSON value.
struct JSONValue {
    enum class Kind { string, number, boolean, null };

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) { }
    JSONValue(QString s)
        : m_v(std::move(s))
    {
    }
    JSONValue(double n)
        : m_v(n)
    {
    }
    JSONValue(int n)
        : m_v(static_cast<double>(n))
    {
    }
    // Only a real bool: a pointer or an integer must never silently become one.
    template<std::same_as<bool> B>
    JSONValue(B b)
        : m_v(b)
    {
    }

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::null; }
    const QString* string() const { return std::get_if<QString>(&m_v); }
    std::optional<double> number() const
    {
        const auto* p = std::get_if<double>(&m_v);
        return p ? std::optional<double>(*p) : std::nullopt;
    }
    std::optional<bool> boolean() const
    {
        const auto* p = std::get_if<bool>(&m_v);
        return p ? std::optional<bool>(*p) : std::nullopt;
    }

    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    // The index order is the Kind order.
    std::variant<QString, double, bool, std::nullptr_t> m_v { nullptr };
};

template<> struct Json::Codec<JSONValue> {
    // null, then bool, then number, then string: 1 and 0 stay numbers.
    template<class Source>
    static Decoded<JSONValue> decode(const Source& tree)
    {
        if (tree.isNull())
            return JSONValue();
        if (auto b = tree.boolean())
            return JSONValue(*b);
        if (auto n = tree.number())
            return JSONValue(*n);
        if (auto s = tree.qstring())
            return JSONValue(*s);
        return mismatch("a string, number, boolean or null");
    }
    static JSONTree encode(const JSONValue& value)
    {
        switch (value.kind()) {
        case JSONValue::Kind::string:
            return JSONTree(*value.string());
        case JSONValue::Kind::number:
            return JSONTree(*value.number());
        case JSONValue::Kind::boolean:
            return JSONTree(*value.boolean());
        case JSONValue::Kind::null:
            break;
        }
        return JSONTree();
    }
};

NIMBO_JSON_EXTERN(JSONValue);
