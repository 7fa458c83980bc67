#include "Blanks.h"

#include <QChar>

bool Blanks::isBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool Blanks::onlyBlanks(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            if (lead != ' ' && lead != '\t')
                return false;
            ++i;
            continue;
        }
        // Multi-byte sequence: JSON text is valid UTF-8, so the lead byte gives the length.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (!isBlank(c))
            return false;
        i += length;
    }
    return true;
}

QString Blanks::trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every blank lies in the Basic Multilingual Plane, so UTF-16 units suffice.
    while (begin < end && isBlank(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}
