#pragma once

// Shared checks of the server records' wire form.

#include "Foundation/JSONCodec.h"
#include "TestSupport.h"

#include <QMetaType>

#include <concepts>

namespace RecordChecks {

// Decodes, encodes and decodes again. With every key of the record present in the input,
// the written form must be the input itself (a misspelt optional key would vanish), and
// the two records must be equal. Returns what went wrong, or nothing.
template<class T> QString roundTrip(const QByteArray& json)
{
    auto first = Json::decode<T>(json);
    if (!first)
        return QStringLiteral("first decode: ") + first.error().message;
    auto bytes = Json::encode(*first);
    if (!bytes)
        return QStringLiteral("encode: ") + bytes.error().message;
    auto second = Json::decode<T>(*bytes);
    if (!second)
        return QStringLiteral("second decode: ") + second.error().message;
    if constexpr (std::equality_comparable<T>) {
        if (!(*first == *second))
            return QStringLiteral("records differ after a round trip");
    }
    if (!(JSONTree::decode(*bytes).value() == JSONTree::decode(json).value()))
        return QStringLiteral("written form differs from the input: ") + QString::fromUtf8(*bytes);
    return {};
}

// The decoding error of one record, or "decoded" when it decodes.
template<class T> QString errorOf(const QByteArray& json)
{
    auto r = Json::decode<T>(json);
    return r ? QStringLiteral("decoded") : r.error().message;
}

using Check = QString (*)(const QByteArray&);

} // namespace RecordChecks

Q_DECLARE_METATYPE(RecordChecks::Check)
