#pragma once

#include <QString>

#include <vector>

class QWidget;

// What assistive technology is told about each control a user can operate.
struct AccessibleElement {
    QString role; // "button", "text field", ...
    QString name;
    QString description;
    QWidget* widget = nullptr;
};

namespace AccessibilityTree {
// Every control under root that is shown and can take keyboard focus or be pressed,
// in focus-chain order where Qt knows it.
std::vector<AccessibleElement> interactive(QWidget* root);
} // namespace AccessibilityTree
