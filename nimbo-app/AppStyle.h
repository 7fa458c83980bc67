#pragma once

#include "Design/Type.h"

#include <QFrame>
#include <QLabel>

// Which palette colour a text takes.
enum class Tone { text, muted, accent };

// A label in one type token and palette tone, recoloured when its window's theme changes.
class Text : public QLabel {
    Q_OBJECT

public:
    Text(const QString& text, const TypeSpec& type, Tone tone = Tone::text, QWidget* parent = nullptr);
    void setTone(Tone tone);
    Tone tone() const { return m_tone; }

protected:
    bool event(QEvent* event) override;

private:
    void applyTheme();
    Tone m_tone;
};

// A raised surface with rounded corners that groups related lines.
class Card : public QFrame {
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The palette's colours as a QPalette, so that Qt's own inputs (line edits, spin boxes,
// tooltips, scroll bars) sit on the canvas like the product's controls.
namespace AppStyle {
void applyPalette(QWidget* root);
} // namespace AppStyle
