/*
 * Holds the display name and the fixed colours of each palette. The colour tables are built on
 * first use and shared, so the references handed out stay valid until the program exits.
 */
#include "Palette.h"

QString label(Palette palette)
{
    switch (palette) {
    case Palette::nimbo:
        return QStringLiteral("Nimbo (default)");
    case Palette::ember:
        return QStringLiteral("Ember (bolder alternate)");
    }
    return {};
}

const PaletteColors& colors(Palette palette)
{
    using Color::hex;
    static const PaletteColors nimbo { hex(0x0B0A0F), hex(0x17151D), hex(0x221F2A), hex(0x2E2A37), hex(0xE10600),
        hex(0xB80500), hex(0xFFC7C6), hex(0xFFFFFF), hex(0xA7A2B3), hex(0xFFFFFF) };
    static const PaletteColors ember { hex(0x140307), hex(0x2A0610), hex(0x3D0A18), hex(0x561226), hex(0xFF2A12),
        hex(0xD61E09), hex(0xFFC2B8), hex(0xFFFFFF), hex(0xC9A9B0), hex(0x140307) };
    // A value outside the enum, possible after a cast from int, gets nimbo's colours.
    return palette == Palette::ember ? ember : nimbo;
}
