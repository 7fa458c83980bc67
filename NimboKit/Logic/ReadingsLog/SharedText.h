#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// An optional text held as a 4-byte handle into one process-wide table of distinct
// texts. Readings repeat the same few versions and charging states millions of times;
// a handle keeps a row small and makes equal texts compare as equal handles.
// Texts are never removed from the table. Interning is thread-safe, and so is reading.
class SharedText {
public:
    using value_type = QString;

    constexpr SharedText() = default;
    constexpr SharedText(std::nullopt_t) { }
    SharedText(const QString& text);
    SharedText(const std::optional<QString>& text)
        : SharedText(text ? SharedText(*text) : SharedText())
    {
    }

    // The handle of UTF-8 bytes, without building a QString when the text is known.
    static SharedText fromUtf8(std::string_view utf8);

    constexpr bool has_value() const { return m_id != 0; }
    constexpr explicit operator bool() const { return m_id != 0; }
    // Only when has_value().
    const QString& operator*() const;
    const QString* operator->() const { return &**this; }
    QString value_or(const QString& fallback) const { return m_id ? **this : fallback; }
    std::optional<QString> optional() const { return m_id ? std::optional<QString>(**this) : std::nullopt; }
    operator std::optional<QString>() const { return optional(); }

    friend constexpr bool operator==(SharedText, SharedText) = default;

private:
    friend struct std::hash<SharedText>;
    std::uint32_t m_id = 0;
};

template<> struct std::hash<SharedText> {
    std::size_t operator()(SharedText t) const noexcept { return t.m_id; }
};
