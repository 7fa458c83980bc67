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
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    void applyTheme();
    Tone m_tone;
    // What the heights below were laid out for, and the last few of them by width.
    struct LaidFor {
        QString text;
        QFont font;
        bool wrap = false;
        int margin = 0;
        int indent = 0;
        QMargins contents;
        bool operator==(const LaidFor&) const = default;
    };
    struct Laid {
        int width;
        int height;
    };
    mutable LaidFor m_laidFor;
    mutable QList<Laid> m_laid;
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
