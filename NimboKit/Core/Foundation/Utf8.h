#pragma once

#include <QString>
#include <QStringDecoder>

// UTF-8 text from outside as it was sent. QString::fromUtf8 drops a byte-order mark at the
// start of the bytes, so the same text would read differently depending on where it began.
inline QString utf8Text(const char* data, qsizetype size)
{
    if (size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF') {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decode(QByteArrayView(data, size));
    }
    return QString::fromUtf8(data, size);
}
