#pragma once

// Records to and from JSON, written once. A record declares its fields:
//
//   template<> struct Json::Fields<Coord> {
//       static constexpr auto list = std::tuple{Json::field("lat", &Coord::lat),
//                                               Json::field("lon", &Coord::lon)};
//   };
//
// and Json::decode<Coord>(bytes) / Json::encode(coord) do the rest by the wire rules:
// a std::optional member is optional (a missing key and null both mean absent, and it
// is omitted on writing); every other member is required with its JSON type; keys not
// listed are ignored; an enumeration string outside its EnumStrings table fails the
// record. A decoding error names the key that failed, nested keys included
// (`key "pending[3].state": expected a string`).
//
// Member types understood: bool, double, Json::Integer (a number that is a whole 64-bit
// value), QString, Date (seconds since 2001, the kit's own stored form), JSONTree (any
// value, kept as is), enumerations with EnumStrings, std::vector of any of these,
// std::map<QString, any of these> (a JSON object used as a dictionary), and records with
// Fields. A type with unusual rules specialises Json::Codec<T> by hand, with
// `static JSONTree encode(const T&)` and `static Decoded<T> decode(const JSONTree&)`; a
// decode that is a template over its source (JSONTree or JSONNode, which share their
// accessors) also reads straight from parsed bytes, without a tree in between.
//
// A record whose wire form differs from its stored form (a key derived when missing, a key
// read but never kept) declares a wire record with Fields and the two conversions:
//
//   template<> struct Json::WireForm<Alert> {
//       using type = AlertWire;
//       static Alert fromWire(AlertWire&& wire);
//       static AlertWire toWire(const Alert& alert);
//   };

#include "Foundation/Date.h"
#include "Foundation/EnumStrings.h"
#include "Foundation/JSONNode.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Utf8.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <type_traits>

namespace Json {

// A JSON number that is a whole 64-bit value.
struct Integer {
    std::int64_t value = 0;
    friend auto operator<=>(const Integer&, const Integer&) = default;
};

struct DecodeError {
    QString path; // "pending[3].state"; empty for the value itself
    QString problem; // "expected a string"
    QString message() const
    {
        return path.isEmpty() ? problem : QStringLiteral("key \"%1\": %2").arg(path, problem);
    }
    DecodeError within(const QString& outer) const
    {
        if (path.isEmpty())
            return {outer, problem};
        const QString joined = path.startsWith(u'[') ? QString(outer + path) : QString(outer + u'.' + path);
        return {joined, problem};
    }
};

template<class T>
using Decoded = Result<T, DecodeError>;

inline Unexpected<DecodeError> mismatch(const char* expected)
{
    return {DecodeError{{}, QStringLiteral("expected %1").arg(QLatin1String(expected))}};
}

template<class R, class M>
struct Field {
    std::string_view key;
    M R::*member;
};

template<class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member)
{
    return {key, member};
}

template<class R>
struct Fields; // specialise with `static constexpr auto list = std::tuple{field(...), ...};`

template<class T>
struct Codec; // specialise for types with hand-written rules

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template<class T>
struct IsVector : std::false_type {};
template<class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template<class T>
struct IsStringMap : std::false_type {};
template<class V, class C, class A>
struct IsStringMap<std::map<QString, V, C, A>> : std::true_type {};

template<class T>
concept HasFields = requires { Fields<T>::list; };

template<class T>
struct WireForm; // specialise with `using type = ...; static T fromWire(type&&); static type toWire(const T&);`

template<class T>
concept HasWireForm = requires { typename WireForm<T>::type; };

inline QString keyText(std::string_view key)
{
    return utf8Text(key.data(), static_cast<qsizetype>(key.size()));
}

// Values are decoded from a JSONTree or, when read from bytes, straight from the parsed
// document (JSONNode), so that no intermediate tree is built.
template<class S>
concept DecodeSource = std::is_same_v<S, JSONTree> || std::is_same_v<S, JSONNode>;

template<class T, DecodeSource S>
Decoded<T> decodeValue(const S& tree);
template<class T>
JSONTree encodeValue(const T& value);

inline JSONTree treeOf(const JSONTree& tree) { return tree; }
inline JSONTree treeOf(const JSONNode& node) { return node.tree(); }

inline std::optional<std::int64_t> wholeNumber(const JSONNode& node) { return node.integer(); }
inline std::optional<std::int64_t> wholeNumber(const JSONTree& tree)
{
    auto n = tree.number();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!n || std::trunc(*n) != *n || *n < -9223372036854775808.0 || *n >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

// A record's keys are looked up in its object's members, read once into a buffer on the
// stack when decoding from parsed bytes: most keys differ in length, so a scan is cheap.
// The first of duplicate keys wins, as with JSONTree::find.
template<class S>
class MemberTable;

template<>
class MemberTable<JSONTree> {
public:
    explicit MemberTable(const JSONTree& tree) : m_members(*tree.object()) {}
    const JSONTree* find(std::string_view key) const
    {
        for (const auto& [k, v] : m_members)
            if (k.size() == key.size() && std::string_view(k) == key)
                return &v;
        return nullptr;
    }

private:
    const JSONTree::Object& m_members;
};

template<>
class MemberTable<JSONNode> {
public:
    explicit MemberTable(const JSONNode& node)
    {
        // Left uninitialised: members() writes what is read.
        auto* buffer = reinterpret_cast<JSONNode::Member*>(m_buffer);
        m_count = node.members(buffer, capacity);
        m_members = buffer;
        if (m_count > capacity) {
            m_spill.resize(m_count);
            node.members(m_spill.data(), m_count);
            m_members = m_spill.data();
        }
    }
    const JSONNode* find(std::string_view key) const
    {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_members[i].key.size() == key.size() && m_members[i].key == key)
                return &m_members[i].value;
        return nullptr;
    }

private:
    static constexpr std::size_t capacity = 24;
    alignas(JSONNode::Member) unsigned char m_buffer[capacity * sizeof(JSONNode::Member)];
    JSONNode::Members m_spill;
    const JSONNode::Member* m_members = nullptr;
    std::size_t m_count = 0;
};

template<class T, DecodeSource S>
Decoded<T> decodeValue(const S& tree)
{
    if constexpr (std::is_same_v<T, JSONTree>) {
        return treeOf(tree);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto b = tree.boolean())
            return *b;
        return mismatch("a boolean");
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto n = tree.number())
            return *n;
        return mismatch("a number");
    } else if constexpr (std::is_same_v<T, Integer>) {
        if (auto n = wholeNumber(tree))
            return Integer{*n};
        return mismatch("a whole number");
    } else if constexpr (std::is_same_v<T, QString>) {
        if (auto s = tree.qstring())
            return *s;
        return mismatch("a string");
    } else if constexpr (std::is_same_v<T, Date>) {
        if (auto n = tree.number())
            return Date{*n};
        return mismatch("a number of seconds");
    } else if constexpr (HasEnumStrings<T>) {
        const auto s = tree.string();
        if (!s)
            return mismatch("a string");
        const std::string_view raw = *s;
        if (auto v = fromRaw<T>(raw))
            return *v;
        // A value from outside, quoted in a message: a few words of it at most.
        return Unexpected{DecodeError{{}, QStringLiteral("\"%1\" is not one of the known values")
                                              .arg(keyText(raw.substr(0, std::min<std::size_t>(raw.size(), 64))))}};
    } else if constexpr (IsVector<T>::value) {
        const auto elements = tree.array();
        if (!elements)
            return mismatch("an array");
        T out;
        out.reserve(elements->size());
        for (std::size_t i = 0; i < elements->size(); ++i) {
            auto element = decodeValue<typename T::value_type>((*elements)[i]);
            if (!element)
                return Unexpected{element.error().within(QStringLiteral("[%1]").arg(i))};
            out.push_back(std::move(element).value());
        }
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        const auto members = tree.object();
        if (!members)
            return mismatch("an object");
        T out;
        for (const auto& [key, child] : *members) {
            auto element = decodeValue<typename T::mapped_type>(child);
            if (!element)
                return Unexpected{element.error().within(keyText(key))};
            // The first of duplicate keys wins, as with a record's keys.
            out.emplace(keyText(key), std::move(element).value());
        }
        return out;
    } else if constexpr (HasWireForm<T>) {
        auto wire = decodeValue<typename WireForm<T>::type>(tree);
        if (!wire)
            return Unexpected{wire.error()};
        return WireForm<T>::fromWire(std::move(wire).value());
    } else if constexpr (HasFields<T>) {
        if (tree.kind() != JSONTree::Kind::object)
            return mismatch("an object");
        T out{};
        const MemberTable<S> members(tree);
        std::optional<DecodeError> error;
        auto readOne = [&](const auto& f) {
            if (error)
                return;
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            const auto* child = members.find(f.key);
            if constexpr (IsOptional<M>::value) {
                if (!child || child->isNull()) {
                    out.*(f.member) = std::nullopt;
                    return;
                }
                auto v = decodeValue<typename M::value_type>(*child);
                if (!v)
                    error = v.error().within(keyText(f.key));
                else
                    out.*(f.member) = std::move(v).value();
            } else {
                if (!child) {
                    error = DecodeError{keyText(f.key), QStringLiteral("missing")};
                    return;
                }
                auto v = decodeValue<M>(*child);
                if (!v)
                    error = v.error().within(keyText(f.key));
                else
                    out.*(f.member) = std::move(v).value();
            }
        };
        std::apply([&](const auto&... f) { (readOne(f), ...); }, Fields<T>::list);
        if (error)
            return Unexpected{*error};
        return out;
    } else if constexpr (requires { Codec<T>::decode(tree); }) {
        return Codec<T>::decode(tree);
    } else {
        // A hand-written codec that reads trees only.
        return Codec<T>::decode(treeOf(tree));
    }
}

template<class T>
JSONTree encodeValue(const T& value)
{
    if constexpr (std::is_same_v<T, JSONTree>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        return JSONTree(value);
    } else if constexpr (std::is_same_v<T, Integer>) {
        return JSONTree(static_cast<double>(value.value));
    } else if constexpr (std::is_same_v<T, QString>) {
        return JSONTree(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        return JSONTree(value.secondsSinceReference);
    } else if constexpr (HasEnumStrings<T>) {
        return JSONTree(rawValue(value));
    } else if constexpr (IsVector<T>::value) {
        JSONTree::Array out;
        out.reserve(value.size());
        for (const auto& element : value)
            out.push_back(encodeValue(element));
        return JSONTree(std::move(out));
    } else if constexpr (IsStringMap<T>::value) {
        JSONTree::Object out;
        out.reserve(value.size());
        for (const auto& [key, element] : value)
            out.emplace_back(key.toStdString(), encodeValue(element));
        return JSONTree(std::move(out));
    } else if constexpr (HasWireForm<T>) {
        return encodeValue(WireForm<T>::toWire(value));
    } else if constexpr (HasFields<T>) {
        JSONTree::Object out;
        auto writeOne = [&](const auto& f) {
            const auto& member = value.*(f.member);
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (IsOptional<M>::value) {
                if (member)
                    out.emplace_back(std::string(f.key), encodeValue(*member));
            } else {
                out.emplace_back(std::string(f.key), encodeValue(member));
            }
        };
        std::apply([&](const auto&... f) { (writeOne(f), ...); }, Fields<T>::list);
        return JSONTree(std::move(out));
    } else {
        return Codec<T>::encode(value);
    }
}

// A record from JSON bytes; the error is a finished sentence naming the failing key.
template<class T>
Result<T> decode(std::string_view bytes)
{
    std::optional<Decoded<T>> v;
    auto parsed = JSONNode::parse(bytes, [&](const JSONNode& root) { v.emplace(decodeValue<T>(root)); });
    if (!parsed)
        return Unexpected{parsed.error()};
    if (!*v)
        return fail(v->error().message());
    return std::move(*v).value();
}

template<class T>
Result<T> decode(const QByteArray& bytes)
{
    return decode<T>(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// A record from a tree already read.
template<class T>
Result<T> fromTree(const JSONTree& tree)
{
    auto v = decodeValue<T>(tree);
    if (!v)
        return fail(v.error().message());
    return std::move(v).value();
}

template<class T>
Result<QByteArray> encode(const T& value)
{
    return encodeValue(value).encode();
}

} // namespace Json

// A record's codec is compiled once rather than in every file that reads or writes it:
// its header declares NIMBO_JSON_EXTERN(Record); after its Fields, and its own source
// holds NIMBO_JSON_INSTANTIATE(Record);. Types nested in a record come along with it.
#define NIMBO_JSON_CODEC_FUNCTIONS(prefix, T)                                       \
    prefix template Json::Decoded<T> Json::decodeValue<T, JSONTree>(const JSONTree&); \
    prefix template Json::Decoded<T> Json::decodeValue<T, JSONNode>(const JSONNode&); \
    prefix template JSONTree Json::encodeValue<T>(const T&);                          \
    prefix template Result<T> Json::decode<T>(std::string_view);                      \
    prefix template Result<T> Json::fromTree<T>(const JSONTree&);                     \
    prefix template Result<QByteArray> Json::encode<T>(const T&)
#define NIMBO_JSON_EXTERN(T) NIMBO_JSON_CODEC_FUNCTIONS(extern, T)
#define NIMBO_JSON_INSTANTIATE(T) NIMBO_JSON_CODEC_FUNCTIONS(, T)
