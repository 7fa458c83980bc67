#pragma once

#include "Foundation/JSONTree.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// A read-only view of one value inside a parsed JSON document, for decoding records
// straight from the parser's output without building a JSONTree first. A node is valid
// only inside JSONNode::parse's callback. Accessors behave as JSONTree's do.
class JSONNode {
public:
    using Kind = JSONTree::Kind;
    struct Member;
    using Members = std::vector<Member>;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    // The child under key when this is an object that has it (possibly null).
    std::optional<JSONNode> find(std::string_view key) const;
    // Only finite numbers, as JSONTree.
    std::optional<double> number() const;
    // A number that is a whole 64-bit value, exactly as written.
    std::optional<std::int64_t> integer() const;
    std::optional<bool> boolean() const;
    std::optional<std::string_view> string() const;
    std::optional<QString> qstring() const;
    std::optional<std::vector<JSONNode>> array() const;
    std::optional<Members> object() const;
    // Copies up to capacity members of an object into out, in input order, and returns
    // how many the object has (0 when this is not an object): a record's keys read
    // into a buffer on the stack.
    std::size_t members(Member* out, std::size_t capacity) const;

    // This value as a tree of its own, valid after the parse.
    JSONTree tree() const;

    // Parses bytes and calls use(root) while the document lives; the error is the
    // same as JSONTree::decode's.
    template<class F> static Result<Done> parse(std::string_view bytes, F&& use)
    {
        return parseWith(
            bytes, [](void* f, const JSONNode& root) { (*static_cast<F*>(f))(root); }, &use);
    }

private:
    friend struct JSONNodeAccess;
    static Result<Done> parseWith(std::string_view bytes, void (*call)(void*, const JSONNode&), void* context);

    // The parser's element (document and tape position), kept opaque so that the
    // parser's header stays out of the kit's headers.
    alignas(8) unsigned char m_element[16] = {};
};

struct JSONNode::Member {
    std::string_view key;
    JSONNode value;
};
