#pragma once

#include <QObject>

#include <optional>

// The desktop's "reduce motion" accessibility setting. In order of precedence:
// NIMBO_REDUCE_MOTION=1 or 0, the app setting "reduceMotion", then GNOME's
// org.gnome.desktop.interface enable-animations (read in the background once the first
// window has painted, never blocking).
class ReduceMotion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)

public:
    static ReduceMotion& instance();

    bool enabled() const { return m_enabled; }
    // Parses the answer of `gsettings get ... enable-animations`: reduce motion when animations are off.
    static std::optional<bool> fromGnomeAnswer(const QByteArray& answer);

signals:
    void changed(bool enabled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ReduceMotion();
    void set(bool value);
    void askGnome();

    bool m_enabled = false;
};
