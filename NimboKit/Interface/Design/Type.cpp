/*
 * Turns a text style into a QFont. postScriptName() narrows family and weight to one face, and
 * faceFor() translates that name into the family, weight and fallback hint that Qt selects by.
 * TypeSpec::font() adds the pixel size, Type::font() the letter spacing on top, and Type::apply()
 * puts the result on a widget.
 */
#include "Type.h"

#include <QWidget>

#include <cmath>

QStringList FontFamily::files()
{
    // These are file names for NimboFonts to look up, not PostScript names: the one variable file
    // stands for the whole Big Shoulders Display family, for which postScriptName() gives two
    // faces.
    return { QStringLiteral("Boska-Medium"), QStringLiteral("Boska-Bold"),
        QStringLiteral("BigShouldersDisplay-Variable"), QStringLiteral("DepartureMono-Regular"),
        QStringLiteral("GeneralSans-Regular"), QStringLiteral("GeneralSans-Medium"),
        QStringLiteral("GeneralSans-Semibold") };
}

QString TypeSpec::postScriptName() const
{
    // Weights snap to the faces at hand: for display 599 gives Medium and 600 Bold; for ui 400
    // gives Regular, 500 Medium and 600 Semibold. The mono family has one face, whatever the
    // weight.
    if (family == FontFamily::display)
        return weight < 600 ? QStringLiteral("Boska-Medium") : QStringLiteral("Boska-Bold");
    if (family == FontFamily::ui) {
        if (weight < 500)
            return QStringLiteral("GeneralSans-Regular");
        return weight < 600 ? QStringLiteral("GeneralSans-Medium") : QStringLiteral("GeneralSans-Semibold");
    }
    if (family == FontFamily::mono)
        return QStringLiteral("DepartureMono-Regular");
    if (family == FontFamily::number)
        return weight < 900 ? QStringLiteral("BigShouldersDisplay-ExtraBold")
                            : QStringLiteral("BigShouldersDisplay-Black");
    // A family that matches none of the four ends up here.
    return QStringLiteral("BigShouldersDisplay-Black");
}

namespace {
// Qt picks faces by family and weight, not by PostScript name, so each face we ship
// is addressed through the pair that fontconfig reports for it.
struct Face {
    QString family;
    QFont::Weight weight;
    QFont::StyleHint hint;
};

Face faceFor(const QString& postScriptName)
{
    if (postScriptName == u"Boska-Medium")
        return { FontFamily::display, QFont::Medium, QFont::Serif };
    if (postScriptName == u"Boska-Bold")
        return { FontFamily::display, QFont::Bold, QFont::Serif };
    if (postScriptName == u"GeneralSans-Regular")
        return { FontFamily::ui, QFont::Normal, QFont::SansSerif };
    if (postScriptName == u"GeneralSans-Medium")
        return { FontFamily::ui, QFont::Medium, QFont::SansSerif };
    if (postScriptName == u"GeneralSans-Semibold")
        return { FontFamily::ui, QFont::DemiBold, QFont::SansSerif };
    if (postScriptName == u"DepartureMono-Regular")
        return { FontFamily::mono, QFont::Normal, QFont::Monospace };
    if (postScriptName == u"BigShouldersDisplay-ExtraBold")
        return { FontFamily::number, QFont::ExtraBold, QFont::SansSerif };
    // Takes BigShouldersDisplay-Black and any name not matched above, so a new face in
    // postScriptName() needs its own case here.
    return { FontFamily::number, QFont::Black, QFont::SansSerif };
}
} // namespace

QFont TypeSpec::font(std::optional<double> pointSize) const
{
    const Face face = faceFor(postScriptName());
    QFont f(face.family);
    f.setWeight(face.weight);
    // A missing face falls back to the desktop's default of the same kind.
    f.setStyleHint(face.hint);
    const double s = pointSize.value_or(size);
    // Pixel sizes are whole and must be above 0: 12.5 becomes 13, and 0.3 rounds to 0 and is
    // raised to 1. An infinite or NaN size falls back to the style's own.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(std::isfinite(s) ? s : size))));
    return f;
}

QFont Type::font(const TypeSpec& spec, std::optional<double> size)
{
    QFont f = spec.font(size);
    // Tracking is a fraction of the size, so it scales with it: the readout style at 12 gets 0.06
    // × 12 = 0.72 pixels. The size before rounding is used, so 12.5 gives 0.75 although the glyphs
    // are drawn at 13.
    f.setLetterSpacing(QFont::AbsoluteSpacing, spec.tracking * size.value_or(spec.size));
    return f;
}

void Type::apply(QWidget* widget, const TypeSpec& spec, std::optional<double> size)
{
    widget->setFont(font(spec, size));
}
