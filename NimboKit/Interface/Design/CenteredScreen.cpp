/*
 * Builds a screen as one column: an expanding spacer, the content row, a second expanding spacer,
 * then the actions row at the bottom. The constructor runs both builders and takes the theme's
 * colours. Later, event() reads the theme again when a change is announced or the parent changes,
 * and paintEvent() fills the background.
 */
#include "CenteredScreen.h"

#include "Metrics.h"
#include "Theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>

CenteredScreen::CenteredScreen(
    const std::function<QWidget*()>& content, const std::function<void(QHBoxLayout*)>& actions, QWidget* parent)
    : QWidget(parent)
{
    const int gutter = static_cast<int>(Metrics::gutter);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(gutter, 0, gutter, static_cast<int>(actionsBottomPadding));

    column->addSpacerItem(
        new QSpacerItem(0, static_cast<int>(minimumSpacer), QSizePolicy::Minimum, QSizePolicy::Expanding));

    // No builder, or one that returns null, ends in an empty widget, so content() has a widget to
    // return and the row below has one to hold.
    m_content = content ? content() : nullptr;
    if (!m_content)
        m_content = new QWidget;
    m_content->setMaximumWidth(static_cast<int>(maxContentWidth));
    auto* contentRow = new QHBoxLayout;
    contentRow->setSpacing(0);
    contentRow->addStretch();
    // The content takes the width up to its maximum and the stretches share the rest: at 800 wide,
    // 752 remain inside the gutters, the content gets 560 and each side 96.
    contentRow->addWidget(m_content, 1);
    contentRow->addStretch();
    column->addLayout(contentRow);

    column->addSpacerItem(
        new QSpacerItem(0, static_cast<int>(minimumSpacer), QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_actions = new QWidget;
    auto* row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(actionsSpacing));
    if (actions)
        actions(row);
    // Runs after the builder, so only what is in the row by now is adjusted. Spacers have no
    // widget, hence the null check.
    for (int i = 0; i < row->count(); ++i) {
        row->setAlignment(row->itemAt(i)->widget(), Qt::AlignVCenter);
        if (QWidget* w = row->itemAt(i)->widget())
            w->setAttribute(Qt::WA_MacShowFocusRect, false);
    }
    column->addWidget(m_actions, 0, Qt::AlignHCenter);

    setAutoFillBackground(false);
    applyTheme();
}

void CenteredScreen::applyTheme()
{
    const PaletteColors& c = Theme::of(this).c();
    QPalette pal = palette();
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        pal.setColor(role, c.text);
    pal.setColor(QPalette::Window, c.canvas);
    setPalette(pal);
}

bool CenteredScreen::event(QEvent* event)
{
    // A screen built without a parent starts in the default palette; gaining a parent can bring
    // another theme into reach.
    if (event->type() == Theme::changeEventType() || event->type() == QEvent::ParentChange)
        applyTheme();
    return QWidget::event(event);
}

void CenteredScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).c().canvas);
}

#include "moc_CenteredScreen.cpp"
