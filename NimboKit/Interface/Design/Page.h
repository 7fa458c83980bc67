#pragma once

class QAbstractItemView;
class QWidget;

// A place scrolls as one page: one scroll area, and lists inside it as tall as their rows.
namespace Page {
// Fills `place` with its one scroll area and returns the page inside it: no frame, the
// page as wide as the view and as tall as it needs for that width, the canvas showing through.
QWidget* scrolled(QWidget* place);
// The view shows all its rows and never scrolls on its own, so the wheel over it scrolls
// the page around it.
void fitToRows(QAbstractItemView* view);
// The spin boxes and drop-down lists under `root` take the wheel only once focused, so
// scrolling the page past them changes no value.
void leaveWheelToPage(QWidget* root);
} // namespace Page
