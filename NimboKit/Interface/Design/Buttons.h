#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

struct PaletteColors;
class QPainter;

// How a styled button looks in one state; both styles share size and shape.
struct ButtonLook {
    QColor label;
    QColor fill; // transparent for none
    QColor border; // transparent for none
    double scale = 1;
    double opacity = 1;
};

// The primary button: accent fill, darker while pressed, shrinks a little when held.
struct FilledButtonStyle {
    // `pressed` runs from 0 (at rest) to 1 (held), following the brand spring.
    static ButtonLook look(const PaletteColors& c, double pressed, bool enabled);
};

// The secondary button: clear with a hairline border, raised fill while pressed.
struct GhostButtonStyle {
    static ButtonLook look(const PaletteColors& c, double pressed, bool enabled);
};

enum class ButtonStyle { filled, ghost };

// A push button drawn in one of the two styles, in the colours of its widget tree's theme.
class NimboButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit NimboButton(const QString& text, ButtonStyle style = ButtonStyle::filled, QWidget* parent = nullptr);

    ButtonStyle buttonStyle() const { return m_style; }
    // 0 at rest, 1 while held; animated with the brand spring.
    double pressedProgress() const { return m_pressed; }
    ButtonLook look() const;
    // What this button contributes to ButtonCountKey.
    int publishedButtonCount() const { return 1; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr double horizontalPadding = 22;
    static constexpr double minimumHeight = 44;
    static constexpr double borderWidth = 1;

    // Paints a button of this look and label into rect; the whole rect is the button.
    static void paint(QPainter& p, const QRectF& rect, const QString& text, const ButtonLook& look);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void animatePressed(bool down);

    ButtonStyle m_style;
    double m_pressed = 0;
    bool m_keyboardFocus = false;
    QVariantAnimation m_animation;
};

// The number of styled buttons a container holds: each publishes 1 and the values add up.
struct ButtonCountKey {
    static constexpr int defaultValue = 0;
    static int reduce(int value, int next) { return value + next; }
    static int of(const QWidget* container);
};
