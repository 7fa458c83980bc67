/*
 * Keeps a palette on a widget as a dynamic property; a lookup climbs the parents to the nearest
 * one, else returns a default Theme.
 */
#include "Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {
constexpr const char* property = "nimboTheme";
}

Theme Theme::of(const QWidget* widget)
{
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
    // Stored before the events go out, so handlers that look up the theme find the new one.
    root->setProperty(property, static_cast<int>(theme.palette));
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
    static const int type = QEvent::registerEventType();
    return type;
}
