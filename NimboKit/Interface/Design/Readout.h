#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A muted, monospaced status line in capitals ("READ 5 MIN AGO").
class Readout : public QWidget {
    Q_OBJECT

public:
    explicit Readout(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // The text as shown.
    QString shownText() const { return m_text.toUpper(); }
    // Overrides the theme's muted colour; nullopt returns to it.
    void setColor(std::optional<QColor> colour);
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont font();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<QColor> m_colour;
};
