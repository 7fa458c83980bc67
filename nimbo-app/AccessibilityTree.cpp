/*
 * Lists the controls below a widget with the role, name and description that Qt's accessibility
 * layer reports for them. The public function walks the descendants, lets the file-local predicate
 * of the same name drop parts of compound controls, and then asks each remaining widget's
 * accessibility interface for its texts. Roles come out as fixed English words, with "element" for
 * those not in the table.
 */
#include "AccessibilityTree.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace {

QString roleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
        return QStringLiteral("button");
    case QAccessible::CheckBox:
        return QStringLiteral("check box");
    case QAccessible::RadioButton:
        return QStringLiteral("radio button");
    case QAccessible::EditableText:
        return QStringLiteral("text field");
    case QAccessible::SpinBox:
        return QStringLiteral("spin box");
    case QAccessible::ComboBox:
        return QStringLiteral("combo box");
    case QAccessible::PageTab:
        return QStringLiteral("tab");
    case QAccessible::StaticText:
        return QStringLiteral("text");
    case QAccessible::Graphic:
        return QStringLiteral("image");
    default:
        return QStringLiteral("element");
    }
}

bool interactive(const QWidget* w)
{
    // A spin box's own line edit is part of the spin box, a field's clear button part of the
    // field, and a scroll area's viewport (a chart's, a list's) part of the scroll area.
    const QWidget* parent = w->parentWidget();
    if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent)
        || qobject_cast<const QLineEdit*>(parent))
        return false;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent); area && area->viewport() == w)
        return false;
    // The bit test takes Qt::StrongFocus, which includes TabFocus, but not ClickFocus alone. The
    // listed classes count whatever their focus policy.
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
        || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w)
        || (w->focusPolicy() & Qt::TabFocus);
}

} // namespace

std::vector<AccessibleElement> AccessibilityTree::interactive(QWidget* root)
{
    std::vector<AccessibleElement> found;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // isVisibleTo(root) also accepts widgets of a root not yet shown. The leading :: picks the
        // predicate above, not this function.
        if (!w->isVisibleTo(root) || !::interactive(w))
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        AccessibleElement e;
        e.widget = w;
        // Without an interface the control is still listed, with empty texts.
        if (face) {
            e.role = roleName(face->role());
            e.name = face->text(QAccessible::Name).trimmed();
            e.description = face->text(QAccessible::Description).trimmed();
        }
        found.push_back(std::move(e));
    }
    return found;
}
