// Draws Nimbo's application icon from the design system's glyph, for the hicolor theme:
//   nimbo-icon-maker OUTPUT_DIR SIZE...
// writes OUTPUT_DIR/scalable/apps/app.nimbo.Nimbo.svg and OUTPUT_DIR/<N>x<N>/apps/app.nimbo.Nimbo.png.
#include "Design/Palette.h"
#include "Foundation/Paths.h"
#include "NimboRing/NimboGlyph.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPalette>
#include <QSvgGenerator>

#include <cstdio>

namespace {
const QString iconName = QStringLiteral("app.nimbo.Nimbo");

// The glyph of a charging car at three quarters, on a plate of the palette's canvas so
// that it reads on light and dark panels alike. Drawn in a square of `side` units.
void paintIcon(QPainter& painter, double side)
{
    const PaletteColors& c = colors(Palette::nimbo);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(0, 0, side, side).adjusted(side / 16, side / 16, -side / 16, -side / 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.canvas);
    painter.drawRoundedRect(plate, side * 0.2, side * 0.2);
    const double inset = side / 32;
    NimboGlyph { Mood::charging, 0.75 }.paint(painter, plate.adjusted(inset, inset, -inset, -inset));
}

bool writeSvg(const QString& path)
{
    constexpr int side = 128;
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(side, side));
    svg.setViewBox(QRect(0, 0, side, side));
    svg.setTitle(QStringLiteral("Nimbo"));
    svg.setDescription(QStringLiteral("The Nimbo glyph: the battery ring of a charging car"));
    QPainter painter;
    if (!painter.begin(&svg))
        return false;
    paintIcon(painter, side);
    return painter.end();
}

bool writePng(const QString& path, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintIcon(painter, side);
    painter.end();
    return QImageWriter(path, "png").write(image);
}

int complain(const QString& message, int status)
{
    std::fprintf(stderr, "nimbo-icon-maker: %s\n", qPrintable(message));
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Paths::prepareRuntimeDir();
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "Usage: nimbo-icon-maker OUTPUT_DIR SIZE...\n");
        return 2;
    }
    // The glyph's track is drawn in the label colour: the palette's text colour on its plate.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::WindowText, colors(Palette::nimbo).text);
    QGuiApplication::setPalette(palette);

    const QString out = args.first();
    const QString svgFolder = out + QStringLiteral("/scalable/apps");
    if (!QDir().mkpath(svgFolder) || !writeSvg(svgFolder + u'/' + iconName + QStringLiteral(".svg")))
        return complain(QStringLiteral("cannot write the SVG icon into %1").arg(svgFolder), 1);
    for (const QString& arg : args.mid(1)) {
        bool ok = false;
        const int side = arg.toInt(&ok);
        if (!ok || side < 8 || side > 1024)
            return complain(QStringLiteral("the size \"%1\" is not a number of pixels from 8 to 1024").arg(arg), 2);
        const QString folder = out + QStringLiteral("/%1x%1/apps").arg(side);
        if (!QDir().mkpath(folder) || !writePng(folder + u'/' + iconName + QStringLiteral(".png"), side))
            return complain(QStringLiteral("cannot write the %1-pixel icon into %2").arg(arg, folder), 1);
    }
    return 0;
}
