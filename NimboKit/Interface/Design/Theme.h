#pragma once

#include "Palette.h"

class QWidget;

// The palette chosen for a window. It travels down the widget tree: a widget reads
// the theme of its nearest ancestor that has one, so one assignment at the root
// recolours everything below it.
struct Theme {
    Palette palette = Palette::nimbo;

    const PaletteColors& c() const { return colors(palette); }
    bool operator==(const Theme&) const = default;

    // The theme in force at this widget: its own, else its nearest ancestor's, else nimbo.
    static Theme of(const QWidget* widget);
    // Sets the theme of this widget's subtree, tells every widget in it with an event
    // of changeEventType() and repaints the subtree.
    static void set(QWidget* root, Theme theme);
    // Tells every widget of a subtree built under an existing theme, as set() does: parts
    // made before they had a parent styled themselves with nimbo's colours.
    static void restyle(QWidget* root);
    static int changeEventType();
    // Gives this widget's Qt palette the theme's colours, so standard controls (fields,
    // tables, tooltips) match the canvas they sit on.
    static void applyToQtPalette(QWidget* widget);
};
