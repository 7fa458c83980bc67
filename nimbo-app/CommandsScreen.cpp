/*
 * Draws the commands, alerts, plan and question box of one host, and turns clicks into calls on
 * its CarStore. The constructor lays out the cards once. setHost then ties each change signal of
 * the store to a function that empties its section and builds it again from what the store holds,
 * so a click asks the store for something and the lists are redrawn when the store reports a
 * change. The host and the store are held as QPointers and may be null, which handlers check
 * before they act. A timer redraws the undo countdowns between store changes.
 */
#include "CommandsScreen.h"

#include "Records/CommandTable.h"

#include "AppHost.h"
#include "AppStyle.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Design/Buttons.h"
#include "Design/ColumnsLayout.h"
#include "Design/Metrics.h"
#include "Design/Page.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Host/Host.h"
#include "Records/Policy.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// With no default label the compiler can warn when a new state has no text here. A value outside
// the enum gives an empty string.
QString stateText(CommandState state)
{
    switch (state) {
    case CommandState::refused:
        return QStringLiteral("Refused");
    case CommandState::awaiting_confirm:
        return QStringLiteral("Waiting for you");
    case CommandState::scheduled:
        return QStringLiteral("Scheduled");
    case CommandState::sending:
        return QStringLiteral("Sending");
    case CommandState::sent:
        return QStringLiteral("Sent");
    case CommandState::failed:
        return QStringLiteral("Failed");
    case CommandState::cancelled:
        return QStringLiteral("Cancelled");
    case CommandState::undone:
        return QStringLiteral("Undone");
    }
    return {};
}

// The field of a command's number, within the bounds the car takes, in the owner's units;
// a value already chosen stays the same quantity when the units change.
void shape(QDoubleSpinBox* field, const CommandParameter& p, const Units& units, std::optional<double> sentValue)
{
    // The order matters, because the spin box rounds its range and value to the decimals in force
    // and clamps a value to the range in force. A fresh QDoubleSpinBox ends at 99.99, so a value
    // of 120 set before the range would be cut to 99.99.
    const ShownParameter shown = CommandTable::shown(p, units);
    field->setDecimals(shown.decimals);
    field->setRange(shown.minimum, shown.maximum);
    field->setSingleStep(shown.step);
    field->setSuffix(shown.suffix);
    // sentValue is in the unit the car is sent, not the unit shown, so it passes through
    // shownValue first. It is absent when the field is first built, and the parameter's own
    // starting value is used then.
    if (sentValue)
        field->setValue(CommandTable::shownValue(p, units, *sentValue));
    else
        field->setValue(shown.initial);
    // The suffix follows the maximum without a space, just as it follows the number in the field,
    // so any space has to be part of the suffix itself.
    field->setAccessibleDescription(
        QStringLiteral("From %1 to %2%3").arg(shown.minimum).arg(shown.maximum).arg(shown.suffix));
}

// The field is made without a parent. It gets one when the line that holds it joins a card's
// layout.
QDoubleSpinBox* boundedField(const CommandParameter& p, const Units& units)
{
    auto* field = new QDoubleSpinBox;
    shape(field, p, units, std::nullopt);
    field->setAccessibleName(QString::fromUtf16(p.label));
    field->setMinimumHeight(static_cast<int>(NimboButton::minimumHeight));
    return field;
}

void dropLater(QLayout* layout)
{
    // Rebuilt from inside a button's own click: the old widgets go after the click ends.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // takeAt hands the item over to the caller. Deleting a widget's item does not delete the
        // widget, so the widget is deleted separately, and it is hidden first because it would
        // otherwise stay on screen beside its replacement until the event loop removes it.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A nested layout is its own item: it has to be emptied here before the delete below
            // destroys it, or its widgets would be left behind on the card.
            dropLater(inner);
        }
        delete item;
    }
}

} // namespace

UndoBar::UndoBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UndoBar::setFraction(double fraction)
{
    // Clamping keeps the accent inside the bar: 1.2 paints as a full bar and a negative value as
    // an empty one.
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    update();
}

void UndoBar::paintEvent(QPaintEvent*)
{
    // The colours are looked up at each paint, so the bar keeps no copy that could go stale when
    // the theme changes. The accent is drawn over the full hairline from the left: at 120 pixels
    // wide and a fraction of 0.25 it covers 30.
    const PaletteColors& c = Theme::of(this).c();
    QPainter p(this);
    p.fillRect(rect(), c.hairline);
    p.fillRect(QRectF(0, 0, width() * m_fraction, height()), c.accent);
}

QStringList CommandsScreen::offeredCommands()
{
    QStringList list;
    // A row without a group has no card to stand in, so it is left out even if the policy would
    // allow it. The policy is asked with the manual origin, since these are commands the owner
    // presses.
    for (const CommandRow& row : CommandTable::all())
        if (row.group && Policy::evaluate(QString::fromLatin1(row.command), Origin::manual).allowed())
            list << QString::fromLatin1(row.command);
    return list;
}

CommandsScreen::CommandsScreen(AppHost& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    const int gutter = static_cast<int>(Metrics::gutter);
    QWidget* page = Page::scrolled(this);
    auto* column = new ColumnsLayout(page);
    column->setContentsMargins(gutter, gutter, gutter, gutter);

    // The box is shown and hidden in updateError alone. Dismiss clears the error in the store and
    // leaves the widgets as they are until the store reports the change.
    m_errorBox = new QWidget;
    auto* errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(0, 0, 0, 0);
    m_error = new Text(QString(), TypeToken::label, Tone::accent);
    m_clearError = new NimboButton(QStringLiteral("Dismiss"), ButtonStyle::ghost);
    m_clearError->setAccessibleDescription(QStringLiteral("Hides the error"));
    connect(m_clearError, &QAbstractButton::clicked, this, [this] {
        if (m_store)
            m_store->clearError();
    });
    errorRow->addWidget(m_error, 1);
    errorRow->addWidget(m_clearError);
    column->addCard(m_errorBox, ColumnsLayout::Span::wide);

    // section fills in the pointer passed to it, so m_proposals becomes the layout that
    // rebuildProposals later empties and refills. The other rebuilt sections work the same way.
    m_proposalsSection = section(QStringLiteral("Waiting for you"), &m_proposals);
    column->addCard(m_proposalsSection, ColumnsLayout::Span::wide);
    m_flightSection = section(QStringLiteral("In flight"), &m_flight);
    column->addCard(m_flightSection, ColumnsLayout::Span::wide);

    // The commands the owner may send, grouped; never one the policy blocks.
    QString group;
    QVBoxLayout* body = nullptr;
    QHBoxLayout* row = nullptr;
    // The offer is read once, at construction. Changing the host keeps these buttons and only
    // changes which store they send to.
    const QStringList offered = offeredCommands();
    for (const CommandRow& offer : CommandTable::all()) {
        const QString command = QString::fromLatin1(offer.command);
        if (!offered.contains(command))
            continue;
        // A new card starts whenever the group differs from the one before, so the table has to
        // keep the commands of a group together: a group that came back later would get a second
        // card with the same title. Resetting row makes the new card begin its own line of
        // buttons.
        if (group != QStringView(offer.group)) {
            group = QString::fromUtf16(offer.group);
            column->addCard(section(group, &body));
            row = nullptr;
        }
        auto* button = new NimboButton(Policy::title(command), ButtonStyle::ghost);
        button->setAccessibleDescription(QStringLiteral("Sends \u201c%1\u201d to the car").arg(Policy::title(command)));
        connect(button, &QAbstractButton::clicked, this, [this, command] { send(command); });
        m_commandButtons.emplace_back(command, button);
        QWidget* parameter = nullptr;
        // A number gets a spin box and any other kind of parameter an On check box, where a
        // starting value other than 0 means checked. send tells the two apart again by widget
        // type.
        if (const auto& p = offer.parameter; p && p->kind == CommandParameter::Kind::number) {
            parameter = boundedField(*p, m_units);
        } else if (p) {
            auto* on = new QCheckBox(QStringLiteral("On"));
            on->setAccessibleName(QString::fromUtf16(p->label));
            on->setChecked(p->initial != 0);
            parameter = on;
        }
        if (parameter) {
            // The object name is the command plus "Value", so charge_start would give
            // charge_startValue.
            parameter->setObjectName(command + QStringLiteral("Value"));
            m_parameters.emplace(command, parameter);
        }
        // A command with a value takes a line of its own. Clearing row afterwards puts the next
        // plain button on a new line below, which keeps the buttons in table order; otherwise it
        // would join the row above.
        if (parameter) {
            auto* line = new QHBoxLayout;
            line->addWidget(parameter);
            line->addWidget(button);
            line->addStretch();
            body->addLayout(line);
            row = nullptr;
            continue;
        }
        if (!row) {
            row = new QHBoxLayout;
            row->setSpacing(static_cast<int>(Metrics::unit * 3));
            row->addStretch();
            body->addLayout(row);
        }
        // The row starts with its stretch, and each button goes in just before it. With two
        // buttons the count is 3, so the third lands at index 2 and the stretch stays last,
        // holding the buttons to the left.
        row->insertWidget(row->count() - 1, button);
    }

    m_alertsSection = section(QStringLiteral("Alerts"), &m_alerts);
    column->addCard(m_alertsSection);
    m_planSection = section(QStringLiteral("Departure plan"), &m_plan);
    column->addCard(m_planSection);

    QVBoxLayout* askBody = nullptr;
    column->addCard(section(QStringLiteral("Ask Nimbo"), &askBody));
    auto* askRow = new QHBoxLayout;
    m_askField = new QLineEdit;
    m_askField->setAccessibleName(QStringLiteral("Question for Nimbo"));
    m_askField->setPlaceholderText(QStringLiteral("Will I make it to the coast and back?"));
    m_askField->setMinimumHeight(static_cast<int>(NimboButton::minimumHeight));
    m_askField->setMaxLength(500);
    m_askField->setTextMargins(Metrics::fieldInset, 0, Metrics::fieldInset, 0);
    connect(m_askField, &QLineEdit::returnPressed, this, &CommandsScreen::ask);
    auto* askButton = new NimboButton(QStringLiteral("Ask"), ButtonStyle::ghost);
    connect(askButton, &QAbstractButton::clicked, this, &CommandsScreen::ask);
    askRow->addWidget(m_askField, 1);
    askRow->addWidget(askButton);
    askBody->addLayout(askRow);
    m_answer = new Text(QString(), TypeToken::body);
    m_answer->hide();
    askBody->addWidget(m_answer);

    Page::leaveWheelToPage(page);

    // Five ticks a second keep the bar moving smoothly and the seconds in the label at most about
    // 0.2 s late. The timer is only set up here; tickUndo starts it when there is something to
    // count.
    m_undoTimer.setInterval(200);
    connect(&m_undoTimer, &QTimer::timeout, this, &CommandsScreen::tickUndo);
    // Going through setHost with no host puts each section into its empty state, so cards with
    // nothing to show are hidden from the start.
    setHost(nullptr);
}

// The card comes back without a parent, and the caller has to add it to a layout. The title sits
// in the outer column and *body is a layout of its own below it, so emptying the body leaves the
// title in place.
QWidget* CommandsScreen::section(const QString& title, QVBoxLayout** body)
{
    auto* card = new Card;
    auto* column = new QVBoxLayout(card);
    column->setSpacing(static_cast<int>(Metrics::unit * 2));
    column->addWidget(new Text(title, TypeToken::button));
    *body = new QVBoxLayout;
    (*body)->setSpacing(static_cast<int>(Metrics::unit * 2));
    column->addLayout(*body);
    return card;
}

void CommandsScreen::setUnits(const Units& units)
{
    if (units == m_units)
        return;
    // Each value is read in the old units, turned into the quantity that would be sent, and shown
    // again in the new ones. For a parameter sent in °C, a field at 68 °F becomes 20 and then
    // reads 20 °C. m_units may change only after the loop, since the reading depends on it. Check
    // boxes fail the cast and are skipped, as they have no unit.
    for (const auto& [command, widget] : m_parameters) {
        auto* field = qobject_cast<QDoubleSpinBox*>(widget);
        const CommandRow* row = CommandTable::find(command);
        if (field && row && row->parameter)
            shape(field, *row->parameter, units, CommandTable::sent(*row->parameter, m_units, field->value()));
    }
    m_units = units;
}

void CommandsScreen::followUnits()
{
    // Without a host, or before its first stats have arrived, the fields use the default units.
    // Each statsChanged runs this again, and setUnits returns early when nothing differs.
    if (m_host && m_host->connection().stats())
        setUnits(m_host->connection().stats()->units);
    else
        setUnits(Units::defaults());
}

void CommandsScreen::setHost(Host* host)
{
    // Connections from the old store and the old connection are cut first. Otherwise the old host
    // would go on redrawing this screen, and setting the same host twice would run each rebuild
    // twice per signal. The lambdas below are cut as well, because they are connected with this
    // screen as their context.
    if (m_store)
        m_store->disconnect(this);
    if (m_host)
        m_host->connection().disconnect(this);
    m_host = host;
    if (m_host)
        connect(&m_host->connection(), &CarConnection::statsChanged, this, &CommandsScreen::followUnits);
    // followUnits reads m_host, so it has to come after the assignment above.
    followUnits();
    m_store = host ? host->store() : nullptr;
    if (m_store) {
        connect(m_store, &CarStore::commandsChanged, this, [this] {
            rebuildProposals();
            rebuildFlight();
        });
        connect(m_store, &CarStore::alertsChanged, this, &CommandsScreen::rebuildAlerts);
        connect(m_store, &CarStore::planChanged, this, &CommandsScreen::rebuildPlan);
        connect(m_store, &CarStore::lastErrorChanged, this, &CommandsScreen::updateError);
        connect(m_store, &CarStore::busyChanged, this, [this] {
            for (auto& [command, button] : m_commandButtons)
                button->setEnabled(!m_store->busy());
        });
    }
    // The new store may have changed long before it was connected, so everything is drawn once
    // from its present state. With no store the lists are empty and their sections hide.
    rebuildProposals();
    rebuildFlight();
    rebuildAlerts();
    rebuildPlan();
    updateError();
}

NimboButton* CommandsScreen::commandButton(const QString& command) const
{
    for (const auto& [c, b] : m_commandButtons)
        if (c == command)
            return b;
    return nullptr;
}

NimboButton* CommandsScreen::proposalButton(const QString& id, bool approve) const
{
    // The tuple holds Approve before Decline, in the order rebuildProposals stores them.
    for (const auto& [i, yes, no] : m_proposalButtons)
        if (i == id)
            return approve ? yes : no;
    return nullptr;
}

NimboButton* CommandsScreen::undoButton(const QString& id) const
{
    // isVisibleTo(this) asks whether the button would show if the screen did, so an open undo is
    // found even while the screen itself is hidden. tickUndo decides that visibility.
    for (const Undo& u : m_undos)
        if (u.record.id == id && u.button && u.button->isVisibleTo(this))
            return u.button;
    return nullptr;
}

void CommandsScreen::rebuildProposals()
{
    dropLater(m_proposals);
    // The old buttons live on until the event loop deletes them. Clearing the list now keeps
    // proposalButton from handing out one that is about to go.
    m_proposalButtons.clear();
    const std::vector<CommandRecord> waiting = m_store ? m_store->pendingConfirm() : std::vector<CommandRecord> {};
    m_proposalsSection->setVisible(!waiting.empty());
    for (const CommandRecord& record : waiting) {
        auto* line = new QHBoxLayout;
        auto* words = new QVBoxLayout;
        words->addWidget(new Text(record.title(), TypeToken::label));
        words->addWidget(new Text(record.reason, TypeToken::body, Tone::muted));
        line->addLayout(words, 1);
        auto* decline = new NimboButton(QStringLiteral("Decline"), ButtonStyle::ghost);
        auto* approve = new NimboButton(QStringLiteral("Approve"));
        decline->setAccessibleDescription(QStringLiteral("Declines \u201c%1\u201d").arg(record.title()));
        // Both texts go into a single arg call. With two calls in a row, a title that contains
        // "%2" would take the reason's place.
        approve->setAccessibleDescription(
            QStringLiteral("Sends \u201c%1\u201d: %2").arg(record.title(), record.reason));
        // The record is copied into the handler, so the click answers the proposal the owner saw
        // on this line, whatever the store's list holds by then.
        connect(approve, &QAbstractButton::clicked, this, [this, record] {
            if (m_store)
                m_store->confirm(record);
        });
        connect(decline, &QAbstractButton::clicked, this, [this, record] {
            if (m_store)
                m_store->decline(record);
        });
        line->addWidget(decline);
        line->addWidget(approve);
        m_proposals->addLayout(line);
        m_proposalButtons.emplace_back(record.id, approve, decline);
    }
}

void CommandsScreen::rebuildFlight()
{
    dropLater(m_flight);
    m_undos.clear();
    // Proposals still waiting for the owner are left out, since rebuildProposals shows them.
    // Finished commands stay in, so the owner can see how the latest ones ended.
    std::vector<CommandRecord> records;
    if (m_store)
        for (const auto& [id, record] : m_store->commands())
            if (record.state != CommandState::awaiting_confirm)
                records.push_back(record);
    // Sorting newest first has to come before the cut to five: of eight records, the three oldest
    // drop out.
    std::sort(records.begin(), records.end(),
        [](const CommandRecord& a, const CommandRecord& b) { return a.createdAt > b.createdAt; });
    if (records.size() > 5)
        records.resize(5);
    m_flightSection->setVisible(!records.empty());
    for (const CommandRecord& record : records) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->addWidget(new Text(record.title(), TypeToken::label), 1);
        auto* state = new Text(stateText(record.state), TypeToken::readout,
            record.state == CommandState::failed ? Tone::accent : Tone::muted);
        state->setWordWrap(false);
        line->addWidget(state);
        auto* undo = new NimboButton(QStringLiteral("Undo"), ButtonStyle::ghost);
        undo->setAccessibleDescription(
            QStringLiteral("Takes back \u201c%1\u201d before it is sent").arg(record.title()));
        connect(undo, &QAbstractButton::clicked, this, [this, record] {
            // Only while the window is still open: after it the command is on its way.
            const double nowMs = m_app.now().unixMillis();
            // The button can stay visible for about one timer tick after the window closes, so the
            // time is compared again at the click instead of relying on the button being hidden.
            if (m_store && record.sendAt && *record.sendAt > nowMs)
                m_store->undo(record);
        });
        // Undo and its bar start hidden, and tickUndo at the end of the rebuild shows those whose
        // window is open.
        undo->hide();
        line->addWidget(undo);
        column->addLayout(line);
        auto* bar = new UndoBar;
        bar->hide();
        column->addWidget(bar);
        if (record.state == CommandState::failed && record.refusal)
            column->addWidget(new Text(*record.refusal, TypeToken::label, Tone::accent));
        m_flight->addWidget(box);
        m_undos.push_back({ record, undo, bar, state });
    }
    // This first pass shows the open windows at once instead of one interval later. It also stops
    // the timer when the new list has none.
    tickUndo();
}

void CommandsScreen::tickUndo()
{
    const double nowMs = m_app.now().unixMillis();
    bool open = false;
    for (Undo& u : m_undos) {
        // The window is open while the command is scheduled and its send time lies ahead; at the
        // exact send time it counts as closed.
        const bool inWindow = u.record.state == CommandState::scheduled && u.record.sendAt && *u.record.sendAt > nowMs;
        u.button->setVisible(inWindow);
        u.bar->setVisible(inWindow);
        if (!inWindow)
            continue;
        open = true;
        const double left = (*u.record.sendAt - nowMs) / 1000;
        // The bar is measured against the longer of the policy's window and the record's own
        // delay, both in seconds. With a delay of 10 s and a policy window of 5 s, 4 s left fills
        // 0.4 of the bar. With a delay of 3 s the span stays 5, so the bar starts at 0.6.
        const double span = std::max(Policy::undoWindow(), (*u.record.sendAt - u.record.createdAt) / 1000);
        u.bar->setFraction(left / span);
        // Rounding up keeps the label from reading 0 while undo still works: 3.2 s left shows 4,
        // and 0.1 s shows 1.
        const QString text = QStringLiteral("Undo (%1 s)").arg(static_cast<int>(std::ceil(left)));
        // The text changes about once a second but the tick comes five times as often, so the
        // layout is only disturbed when the label really differs.
        if (u.button->text() != text) {
            u.button->setText(text);
            u.button->updateGeometry();
        }
    }
    // Starting a running QTimer restarts its interval, so rebuilds in quick succession would keep
    // pushing the next tick back. That is why it is started only when idle.
    if (open && !m_undoTimer.isActive())
        m_undoTimer.start();
    else if (!open)
        m_undoTimer.stop();
}

void CommandsScreen::rebuildAlerts()
{
    dropLater(m_alerts);
    const std::vector<GuardianAlert> alerts = m_store ? m_store->alerts() : std::vector<GuardianAlert> {};
    m_alertsSection->setVisible(!alerts.empty());
    for (const GuardianAlert& alert : alerts) {
        auto* line = new QHBoxLayout;
        auto* words = new QVBoxLayout;
        // An alert that does not say whether it is urgent is drawn as an ordinary one.
        words->addWidget(
            new Text(alert.title, TypeToken::label, alert.urgent.value_or(false) ? Tone::accent : Tone::text));
        words->addWidget(new Text(alert.detail, TypeToken::body, Tone::muted));
        line->addLayout(words, 1);
        auto* dismiss = new NimboButton(QStringLiteral("Dismiss"), ButtonStyle::ghost);
        dismiss->setAccessibleDescription(QStringLiteral("Hides the alert \u201c%1\u201d").arg(alert.title));
        connect(dismiss, &QAbstractButton::clicked, this, [this, alert] {
            if (m_store)
                m_store->dismiss(alert);
        });
        line->addWidget(dismiss);
        // An action with neither a command nor an address gets no button, as a click would have
        // nothing to do.
        if (alert.action && (alert.action->command || alert.action->open)) {
            auto* act = new NimboButton(alert.action->label);
            const AlertAction action = *alert.action;
            const QString reason = alert.title;
            connect(act, &QAbstractButton::clicked, this, [this, action, reason] {
                // A command takes precedence when the action has an address too. It is sent
                // without parameters, with the alert's title as its reason.
                if (action.command && m_store) {
                    m_store->send(*action.command, {}, reason);
                    return;
                }
                // Only web pages: an alert never makes the app open a file or run a program.
                const QUrl url(action.open.value_or(QString()));
                // QUrl gives the scheme in lower case, so "HTTPS" passes as well. An action
                // without an address gives an empty scheme, and the click does nothing.
                if (url.scheme() == u"https" || url.scheme() == u"http")
                    m_app.openURL(url);
            });
            line->addWidget(act);
        }
        m_alerts->addLayout(line);
    }
}

void CommandsScreen::rebuildPlan()
{
    dropLater(m_plan);
    const std::optional<Plan> plan = m_store ? m_store->plan() : std::nullopt;
    m_planSection->setVisible(plan.has_value());
    if (!plan)
        return;
    auto* line = new QHBoxLayout;
    line->addWidget(new Text(plan->plan.summary, TypeToken::body), 1);
    // Only a plan in the state "proposed" can be approved here. Any other state is shown as the
    // store words it.
    if (plan->state == u"proposed") {
        auto* approve = new NimboButton(QStringLiteral("Approve plan"));
        approve->setAccessibleDescription(plan->plan.summary);
        connect(approve, &QAbstractButton::clicked, this, [this] {
            if (m_store)
                m_store->approvePlan();
        });
        line->addWidget(approve);
    } else {
        line->addWidget(new Readout(plan->state));
    }
    m_plan->addLayout(line);
}

void CommandsScreen::updateError()
{
    const std::optional<QString> error = m_store ? m_store->lastError() : std::nullopt;
    m_error->setText(error.value_or(QString()));
    // Visibility follows whether there is an error, not its text, so an error with an empty
    // message still shows the box and its Dismiss button.
    m_errorBox->setVisible(error.has_value());
}

void CommandsScreen::send(const QString& command)
{
    if (!m_store)
        return;
    CarStore::Params params;
    const CommandRow* row = CommandTable::find(command);
    // A command without a field is sent with empty params. A number is turned from the shown units
    // back into the one the car is sent, which relies on setUnits keeping the fields and m_units
    // in step.
    if (const auto it = m_parameters.find(command); it != m_parameters.end() && row && row->parameter) {
        if (const auto* number = qobject_cast<const QDoubleSpinBox*>(it->second))
            params = CommandTable::params(
                *row->parameter, JSONValue(CommandTable::sent(*row->parameter, m_units, number->value())));
        else if (const auto* on = qobject_cast<const QCheckBox*>(it->second))
            params = CommandTable::params(*row->parameter, JSONValue(on->isChecked()));
    }
    m_store->send(command, std::move(params), QStringLiteral("Asked in the app."));
}

void CommandsScreen::ask()
{
    // A question of blanks alone does nothing and leaves the previous answer standing.
    const QString question = m_askField->text().trimmed();
    if (question.isEmpty() || !m_store)
        return;
    m_answer->setText(QStringLiteral("Thinking\u2026"));
    m_answer->setTone(Tone::muted);
    m_answer->show();
    // A QCoro task starts at once and runs on after its handle is dropped, so nothing needs to
    // keep the returned task.
    askAndShow(QPointer<CommandsScreen>(this), m_store, question);
}

// Static, with its arguments by value, because the screen or the store may be destroyed while the
// answer is awaited. The coroutine keeps its own copies, and the QPointers turn null instead of
// dangling.
QCoro::Task<void> CommandsScreen::askAndShow(QPointer<CommandsScreen> self, QPointer<CarStore> store, QString question)
{
    // ask has just checked the store, and nothing suspends before this call. After it, both
    // pointers have to be tested again before use.
    const std::optional<AskResult> result = co_await store->ask(question);
    if (!self)
        co_return;
    if (!result) {
        // No result means the request failed. The reason is read from the store, and the answer is
        // left blank if the store is gone or holds no error.
        self->m_answer->setText(store ? store->lastError().value_or(QString()) : QString());
        self->m_answer->setTone(Tone::accent);
        co_return;
    }
    QString text = result->answer;
    // Sources go below the answer after a blank line: with citations A and B the text ends in
    // "From: A, B".
    if (!result->citations.empty()) {
        QStringList sources(result->citations.begin(), result->citations.end());
        text += QStringLiteral("\n\nFrom: ") + sources.join(QStringLiteral(", "));
    }
    self->m_answer->setText(text);
    self->m_answer->setTone(Tone::text);
}
