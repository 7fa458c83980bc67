#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace FontFamily {
inline const QString display = QStringLiteral("Boska");
inline const QString ui = QStringLiteral("General Sans");
inline const QString mono = QStringLiteral("Departure Mono");
inline const QString number = QStringLiteral("Big Shoulders Display");
// The font files that ship with the product, by file name without extension.
QStringList files();
} // namespace FontFamily

// One text style. Sizes are in points (one point is one device-independent pixel).
struct TypeSpec {
    QString family;
    int weight = 400;
    double size = 12;
    double lineHeight = 1;
    double tracking = 0;

    // The face this style asks for, by PostScript name.
    QString postScriptName() const;
    // The font at the given size, or at the style's own size when none is given.
    // Letter spacing is not part of it: see Type::font.
    QFont font(std::optional<double> size = std::nullopt) const;

    bool operator==(const TypeSpec&) const = default;
};

namespace TypeToken {
inline const TypeSpec heroDisplay { FontFamily::display, 700, 152, 0.92, -0.02 };
inline const TypeSpec sectionDisplay { FontFamily::display, 500, 88, 0.98, -0.015 };
inline const TypeSpec appDisplay { FontFamily::display, 700, 44, 1.0, -0.01 };
inline const TypeSpec bigNumber { FontFamily::number, 900, 260, 0.78, 0.02 };
inline const TypeSpec appNumber { FontFamily::number, 900, 120, 0.8, 0.02 };
inline const TypeSpec readout { FontFamily::mono, 400, 12, 1.3, 0.06 };
inline const TypeSpec body { FontFamily::ui, 400, 17, 1.45, 0 };
inline const TypeSpec label { FontFamily::ui, 500, 13, 1.2, 0.01 };
inline const TypeSpec button { FontFamily::ui, 600, 15, 1.0, 0.01 };
} // namespace TypeToken

// The type modifier: a style's font with its letter spacing (tracking × size) applied.
// The line height is not applied.
namespace Type {
QFont font(const TypeSpec& spec, std::optional<double> size = std::nullopt);
void apply(QWidget* widget, const TypeSpec& spec, std::optional<double> size = std::nullopt);
} // namespace Type
