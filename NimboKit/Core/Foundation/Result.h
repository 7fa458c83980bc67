#pragma once

#include <QString>

#include <cassert>
#include <utility>
#include <variant>

// A failure whose message is a finished sentence that can be shown to the owner.
struct Error {
    QString message;
    friend bool operator==(const Error&, const Error&) = default;
};

template<class E>
struct Unexpected {
    E error;
};
template<class E>
Unexpected(E) -> Unexpected<E>;

inline Unexpected<Error> fail(QString message) { return {Error{std::move(message)}}; }

// A small expected-style result: a value or an error (C++20 has no std::expected).
template<class T, class E = Error>
class Result {
public:
    Result(T v) : m_v(std::in_place_index<0>, std::move(v)) {}
    template<class F>
    Result(Unexpected<F> e) : m_v(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // An empty error when there is none, so that test messages can name it eagerly.
    const E& error() const
    {
        static const E none{};
        return ok() ? none : std::get<1>(m_v);
    }

    T valueOr(T fallback) const { return ok() ? std::get<0>(m_v) : std::move(fallback); }

private:
    std::variant<T, E> m_v;
};

// The result of an operation that produces nothing but may fail.
struct Done {
    friend bool operator==(Done, Done) = default;
};
