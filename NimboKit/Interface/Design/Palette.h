#pragma once

#include "Foundation/EnumStrings.h"

#include <QColor>
#include <QString>

// The two colour schemes of the product.
enum class Palette { nimbo, ember };

template<> struct EnumStrings<Palette> {
    static constexpr std::array table {
        std::pair { Palette::nimbo, std::string_view("nimbo") },
        std::pair { Palette::ember, std::string_view("ember") },
    };
};

struct PaletteColors {
    QColor canvas;
    QColor surface;
    QColor raised;
    QColor hairline;
    QColor accent;
    QColor accentPressed;
    QColor soft;
    QColor text;
    QColor textMuted;
    QColor onAccent;

    bool operator==(const PaletteColors&) const = default;
};

// "Nimbo (default)", "Ember (bolder alternate)".
QString label(Palette palette);
const PaletteColors& colors(Palette palette);

namespace Color {
// An opaque sRGB colour from 0xRRGGBB; the top byte is ignored.
inline QColor hex(quint32 packed)
{
    return QColor::fromRgb(QRgb(0xFF000000u | (packed & 0x00FFFFFFu)));
}
} // namespace Color
