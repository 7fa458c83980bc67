#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;

// A screen: content centred in at most 560 points, action buttons in a row along the
// bottom, on the theme's canvas with its text colour as the default foreground.
class CenteredScreen : public QWidget {
    Q_OBJECT

public:
    // Both builders run once, now; the actions builder fills the actions row.
    CenteredScreen(const std::function<QWidget*()>& content, const std::function<void(QHBoxLayout*)>& actions,
        QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QWidget* actionsRow() const { return m_actions; }

    static constexpr double maxContentWidth = 560;
    static constexpr double actionsSpacing = 12;
    static constexpr double actionsBottomPadding = 40;
    static constexpr double minimumSpacer = 24;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    QWidget* m_content = nullptr;
    QWidget* m_actions = nullptr;
};
