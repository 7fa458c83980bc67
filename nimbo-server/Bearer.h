#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace Bearer {
// The token of an "authorization: Bearer <token>" header, or nothing.
inline std::optional<QByteArray> token(const QByteArray& header)
{
    static const QByteArray scheme = "bearer ";
    if (header.size() <= scheme.size() || header.left(scheme.size()).toLower() != scheme)
        return std::nullopt;
    return header.mid(scheme.size()).trimmed();
}

// Comparison time independent of where the first difference is.
inline bool same(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
} // namespace Bearer
