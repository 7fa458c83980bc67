#pragma once

#include "EntryContent.h"

#include "Design/Palette.h"

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>

#include <optional>

#include <vector>

class QImage;
class QPainter;

namespace NimboWidget {

// One text of the widget, placed: its box, top-left at the line's top.
struct PlacedText {
    QString text;
    QFont font;
    QColor colour;
    QRectF box;
};

// Where everything of one entry goes, in points. Kept apart from painting so the
// layout can be checked as data.
struct WidgetLayout {
    QSizeF size;
    QRectF content; // inside the container's margins
    QRectF ringBlock;
    QRectF ring; // the frame offered to the ring; its circle is inscribed in it
    double lineWidth = 0;
    PlacedText number;
    PlacedText moodLine;
    QRectF detailColumn; // empty in the small family
    std::vector<PlacedText> details;
};

// Draws one widget entry: the ring with the battery number and mood line on it and, in
// the medium family, the detail column beside it.
class NimboWidgetView {
public:
    // `now` is the moment the reading's age is told against.
    NimboWidgetView(Family family, Entry entry, PaletteColors c = colors(Palette::nimbo), Date now = systemNow());

    Family family() const { return m_family; }
    const Entry& entry() const { return m_entry; }
    const EntryContent& content() const { return m_content; }

    // The container sizes the desktop gives each family, and its content margins.
    static QSizeF familySize(Family family);
    static constexpr double containerMargin = 16;
    static constexpr double spacing = 16;
    static constexpr double detailSpacing = 6;
    static constexpr double maxMediumRingWidth = 128;

    // The layout of the last size is kept: the view never changes.
    WidgetLayout layout(QSizeF size) const;
    WidgetLayout layout() const { return layout(familySize(m_family)); }
    void paint(QPainter& painter, QSizeF size) const;
    // The entry drawn into a new image of the family's size at this pixel ratio.
    QImage render(double devicePixelRatio) const;

private:
    Family m_family;
    Entry m_entry;
    PaletteColors m_c;
    EntryContent m_content;

    // Shaped once per view and size: text shaping is most of a repaint otherwise.
    struct Prepared {
        QSizeF size;
        WidgetLayout layout;
        std::vector<QStaticText> texts; // number, mood line, then the detail lines
    };
    mutable std::optional<Prepared> m_prepared;
    const Prepared& prepared(QSizeF size) const;
};

// Registers the widget's own fonts (compiled into its resources) once for the process.
void registerWidgetFonts();

} // namespace NimboWidget
