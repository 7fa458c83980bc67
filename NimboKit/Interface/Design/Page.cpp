/*
 * Turns a place into one scrolling page and stops the widgets on it from catching the wheel.
 * scrolled() builds the scroll area and returns the page to fill; fitToRows() and
 * leaveWheelToPage() then adapt what was put there. leaveWheelToPage() reaches only fields that
 * already exist below the root, so it belongs after the page is built.
 */
#include "Page.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
class WheelToPage final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast holds because the filter is installed on widgets only.
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus())
            return false;
        // Left unaccepted, the wheel goes on to the field's parents and reaches the page.
        event->ignore();
        return true;
    }
};
} // namespace

QWidget* Page::scrolled(QWidget* place)
{
    auto* column = new QVBoxLayout(place);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    column->addWidget(scroll);
    return page;
}

void Page::fitToRows(QAbstractItemView* view)
{
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The size hint now follows the contents, and the fixed vertical policy makes a parent layout
    // keep to that height.
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setSizePolicy(view->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void Page::leaveWheelToPage(QWidget* root)
{
    // One filter serves all the fields and is deleted with the root.
    auto* filter = new WheelToPage(root);
    for (QWidget* field : root->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractSpinBox*>(field) || qobject_cast<QComboBox*>(field)) {
            field->installEventFilter(filter);
            // A click or Tab focuses it; the wheel alone does not.
            field->setFocusPolicy(Qt::StrongFocus);
        }
    }
}
