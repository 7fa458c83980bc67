#pragma once

// moc 6.4 cannot parse the C++20 comparisons behind this header.
#ifndef Q_MOC_RUN
#include "Foundation/Date.h"
#endif

#include <QGraphicsEffect>
#include <QTimer>

#include <optional>

// The staggered entrance: a view fades in while it rises 28 points and comes into focus,
// 0.12 s after the view before it. With reduce motion it only fades, over 0.2 s.
class Rise : public QGraphicsEffect {
    Q_OBJECT

public:
    struct Values {
        double opacity = 1;
        double offsetY = 0;
        double blurRadius = 0;
        bool operator==(const Values&) const = default;
    };

    // The look `elapsed` seconds after the view appeared.
    static Values at(double elapsed, int index, bool reduceMotion);
    static double delay(int index);
    static double duration(bool reduceMotion);

    // Attaches the entrance to a widget. It plays once, from the first frame the widget is
    // drawn in: a window slow to appear does not lose the start of it, and that first frame,
    // where the view is still transparent, draws nothing.
    static Rise* apply(QWidget* widget, int index);
    // Whether a widget under root that shows has an entrance still to finish.
    static bool playing(const QWidget* root);

    int index() const { return m_index; }
    bool started() const { return m_startedAt.has_value(); }
    Values current() const;
    // The time source; tests drive it by hand and call tick().
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setReduceMotion(std::optional<bool> on) { m_reduceMotion = on; }

public slots:
    void tick();

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;

private:
    Rise(int index, QObject* parent);
    bool reduceMotion() const;

    int m_index;
    std::optional<Date> m_startedAt;
    std::optional<bool> m_reduceMotion;
    Clock m_clock = systemNow;
    QTimer m_timer;
};

inline Rise* rise(QWidget* widget, int index)
{
    return Rise::apply(widget, index);
}
