/*
 * Keeps a window's palette as a dynamic property on a widget and finds it by walking up the
 * parents. set() must store the property before restyle() runs, because the event is delivered at
 * once and its receivers look the theme up again through of().
 */
#include "Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace {
constexpr const char* property = "nimboTheme";
}

Theme Theme::of(const QWidget* widget)
{
    // parentWidget() also leads from a dialog to its parent, so a dialog shares the theme of the
    // window it belongs to.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(property);
        if (v.isValid())
            return Theme { static_cast<Palette>(v.toInt()) };
    }
    return {};
}

void Theme::set(QWidget* root, Theme theme)
{
    if (!root)
        return;
    root->setProperty(property, static_cast<int>(theme.palette));
    restyle(root);
}

void Theme::restyle(QWidget* root)
{
    // findChildren() covers all depths but leaves out root, which is added in front. The list is
    // fixed before the first event, so handlers must not delete widgets of this subtree.
    QList<QWidget*> subtree = root->findChildren<QWidget*>();
    subtree.prepend(root);
    for (QWidget* w : subtree) {
        QEvent event(static_cast<QEvent::Type>(changeEventType()));
        QCoreApplication::sendEvent(w, &event);
        w->update();
    }
}

int Theme::changeEventType()
{
    // Registered on first use; later calls return the same number.
    static const int type = QEvent::registerEventType();
    return type;
}

void Theme::applyToQtPalette(QWidget* widget)
{
    const PaletteColors& c = of(widget).c();
    // Starts from the current palette, so roles not set here keep their colours. The result is a
    // copy and has to be applied again after a theme change.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, c.canvas);
    pal.setColor(QPalette::WindowText, c.text);
    pal.setColor(QPalette::Base, c.surface);
    pal.setColor(QPalette::AlternateBase, c.raised);
    pal.setColor(QPalette::Text, c.text);
    pal.setColor(QPalette::Button, c.raised);
    pal.setColor(QPalette::ButtonText, c.text);
    pal.setColor(QPalette::Highlight, c.accent);
    pal.setColor(QPalette::HighlightedText, c.onAccent);
    pal.setColor(QPalette::PlaceholderText, c.textMuted);
    pal.setColor(QPalette::ToolTipBase, c.raised);
    pal.setColor(QPalette::ToolTipText, c.text);
    pal.setColor(QPalette::Mid, c.hairline);
    pal.setColor(QPalette::Dark, c.hairline);
    pal.setColor(QPalette::Light, c.raised);
    widget->setPalette(pal);
}
