/*
 * Shows the car's newest reading as a ring, a row for each statistic and a few buttons, and sends
 * the owner's clicks back to the host. setHost() subscribes to the host's connection and store;
 * their signals and the minute timer lead to refreshView(), which reads the current state afresh
 * and passes it to the ring, the rows and the update methods for the action, the wakes and the
 * release. Without a host or a first reading the same path draws placeholders. Release notes
 * arrive separately through a coroutine, and a cancellation source drops an answer that is no
 * longer wanted.
 */
#include "CarScreen.h"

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
#include "NimboRing/NimboRing.h"
#include "Records/CarLink.h"
#include "Records/Snapshot.h"
#include "Stats/Age.h"
#include "Stats/Blanks.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>

QString clockTime(Date date)
{
    // The instant is rounded to a whole millisecond and shown in the computer's own time zone.
    return QLocale().toString(
        QDateTime::fromMSecsSinceEpoch(std::llround(date.unixMillis())).time(), QLocale::ShortFormat);
}

StatRow::StatRow(QWidget* parent)
    : QWidget(parent)
{
    // The row does nothing when pressed, but Tab has to reach it so that the keyboard can bring up
    // the tooltip with source and fetch time.
    setFocusPolicy(Qt::TabFocus);
    m_row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_row->setContentsMargins(4, 2, 4, 2);
    m_label = new Text(QString(), TypeToken::label, Tone::muted);
    m_label->setWordWrap(false);
    m_value = new Text(QString(), TypeToken::readout);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_row->addWidget(m_label);
    // The stretch of 1 gives the value all the width the name leaves, so its right alignment
    // reaches the row's edge.
    m_row->addWidget(m_value, 1);
}

void StatRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Depends on the current texts as well as the width, so both resizeEvent() and set() call it.
void StatRow::arrange()
{
    // A value too long for the line beside its name goes under it, where it has the whole width.
    const int needed = m_label->sizeHint().width() + m_row->spacing()
        + m_value->fontMetrics().horizontalAdvance(m_value->text()) + 2 * m_value->margin();
    // With a row 300 wide and side margins of 4 each, 292 remain: a name of 90, spacing of 6 and a
    // value of 200 need 296, so the value goes under. At 195 the need is 291 and it stays beside.
    const bool under
        = needed > contentsRect().width() - m_row->contentsMargins().left() - m_row->contentsMargins().right();
    m_row->setDirection(under ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_value->setAlignment((under ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

// Fills the row from one line. An available line must carry both a fetch time and a source,
// because both are read here without a check; an unavailable one needs only its reason, which then
// serves as value and tooltip alike.
void StatRow::set(const StatLine& line, Date now)
{
    m_available = line.available();
    m_label->setText(line.label);
    QString value;
    QString detail;
    if (m_available) {
        // The row shows the age, which changes as time passes; the tooltip below gives the exact
        // moment, so it stays true between refreshes.
        value = line.value + QStringLiteral(" \u00b7 ") + Age::text(*line.fetchedAt, now);
        detail = QStringLiteral("From %1, fetched %2")
                     .arg(*line.source == StatSource::telemetry ? QStringLiteral("live telemetry")
                                                                : QStringLiteral("vehicle data"),
                         QLocale().toString(QDateTime::fromMSecsSinceEpoch(std::llround(line.fetchedAt->unixMillis())),
                             QLocale::LongFormat));
    } else {
        value = line.reasonText();
        detail = value;
    }
    m_value->setText(value);
    m_value->setTone(m_available ? Tone::text : Tone::muted);
    // Comes after the new text is set, since arrange() measures the text the label holds at that
    // moment.
    arrange();
    setToolTip(detail);
    setAccessibleName(line.label + QStringLiteral(": ") + value);
    setAccessibleDescription(detail);
}

QString StatRow::valueText() const
{
    return m_value->text();
}

void StatRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Qt shows tooltips by itself only on hover, so keyboard focus opens it by hand at the row's
    // lower left corner.
    QToolTip::showText(mapToGlobal(QPoint(0, height())), toolTip(), this);
    update();
}

void StatRow::paintEvent(QPaintEvent*)
{
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::of(this).c().text, 1.5));
    // The pen is 1.5 wide and reaches 0.75 to each side of its path; moving the path in by 1 keeps
    // the whole outline inside the widget, where it isn't clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

// Builds the widgets once; later updates only change their contents, except for the release notes,
// which are rebuilt. The order matters: the group cards must exist before the rows are placed in
// them, and refreshView() comes last because it touches nearly every widget made here.
CarScreen::CarScreen(AppHost& app, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
{
    const int gutter = static_cast<int>(Metrics::gutter);
    QWidget* page = Page::scrolled(this);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(gutter, gutter, gutter, gutter);
    // The ring beside the groups, or above them when the window is narrow: one page, one scroll.
    auto* inner = new QWidget;
    inner->setMaximumWidth(Metrics::readableWidth);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addWidget(inner);
    m_split = new QBoxLayout(QBoxLayout::LeftToRight, inner);
    m_split->setContentsMargins(0, 0, 0, 0);
    m_split->setSpacing(gutter);

    m_hero = new QWidget;
    m_heroLayout = new QBoxLayout(QBoxLayout::TopToBottom, m_hero);
    m_heroLayout->setContentsMargins(0, 0, 0, 0);
    m_heroLayout->setSpacing(static_cast<int>(Metrics::unit * 3));
    m_ring = new NimboRing(Mood::asleep, 0, 0, 14);
    m_ring->setFixedSize(240, 240);
    m_ring->setPaused(true); // until the screen shows
    m_heroLayout->addWidget(m_ring, 0, Qt::AlignHCenter);
    auto* left = new QVBoxLayout;
    left->setSpacing(static_cast<int>(Metrics::unit * 3));
    // This column must stay the second item of the hero layout, after the ring: arrange() looks it
    // up by index 1 to learn how much height the texts and buttons take.
    m_heroLayout->addLayout(left);
    m_battery = new Text(QString(), TypeToken::appDisplay);
    m_battery->setFont(Type::font(TypeToken::appNumber, TypeToken::appDisplay.size));
    m_battery->setAlignment(Qt::AlignHCenter);
    left->addWidget(m_battery);
    m_mood = new Readout(QString());
    left->addWidget(m_mood, 0, Qt::AlignHCenter);
    m_phase = new Text(QString(), TypeToken::label, Tone::muted);
    m_phase->setAlignment(Qt::AlignHCenter);
    left->addWidget(m_phase);
    m_action = new NimboButton(QString());
    connect(m_action, &QAbstractButton::clicked, this, &CarScreen::runAction);
    left->addWidget(m_action, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(static_cast<int>(Metrics::unit * 3));
    m_refresh = new NimboButton(QStringLiteral("Refresh"), ButtonStyle::ghost);
    m_refresh->setAccessibleDescription(QStringLiteral("Reads the car again without waking it (Ctrl+R)"));
    connect(m_refresh, &QAbstractButton::clicked, this, &CarScreen::refresh);
    m_wake = new NimboButton(FixAction::wake().title(Date {}), ButtonStyle::ghost);
    // The host can go away while the button remains; the guarded pointer is then null and the
    // click does nothing.
    connect(m_wake, &QAbstractButton::clicked, this, [this] {
        if (m_host)
            m_host->connection().wakeTapped();
    });
    buttons->addStretch();
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_wake);
    buttons->addStretch();
    left->addLayout(buttons);
    m_wakes = new Readout(QString());
    left->addWidget(m_wakes, 0, Qt::AlignHCenter);
    m_split->addWidget(m_hero, 0, Qt::AlignTop);

    auto* groups = new QWidget;
    m_columns = new ColumnsLayout(groups);
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_columns->setSpacing(static_cast<int>(Metrics::unit * 3));
    m_update = new Card;
    auto* update = new QVBoxLayout(m_update);
    update->setSpacing(static_cast<int>(Metrics::unit));
    m_updateTitle = new Text(QString(), TypeToken::button);
    update->addWidget(m_updateTitle);
    m_notes = new QWidget;
    auto* notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(static_cast<int>(Metrics::unit));
    update->addWidget(m_notes);
    m_notesStatus = new Text(QString(), TypeToken::label, Tone::muted);
    m_notesStatus->setWordWrap(true);
    update->addWidget(m_notesStatus);
    m_notesRetry = new NimboButton(QStringLiteral("Try again"), ButtonStyle::ghost);
    m_notesRetry->setAccessibleDescription(QStringLiteral("Asks the server for the release notes again"));
    connect(m_notesRetry, &QAbstractButton::clicked, this, &CarScreen::loadNotes);
    update->addWidget(m_notesRetry, 0, Qt::AlignLeft);
    // Stays hidden until updateRelease() finds a pending update.
    m_update->hide();
    m_columns->addCard(m_update, ColumnsLayout::Span::wide);
    // The order here is the order in which the cards are added. A statistic whose group is missing
    // from this list would find no card below, and its row would be left without a parent.
    for (StatGroup group : { StatGroup::battery, StatGroup::climate, StatGroup::access, StatGroup::tyres,
             StatGroup::drive, StatGroup::software }) {
        auto* card = new Card;
        auto* lines = new QVBoxLayout(card);
        lines->setSpacing(2);
        lines->addWidget(new Text(StatLines::title(group), TypeToken::button));
        m_columns->addCard(card);
        m_groups.emplace_back(group, card);
    }
    // One row per statistic, placed in its group once; set() fills them.
    for (const StatLine& line : StatLines::of(CarStats {})) {
        auto* row = new StatRow;
        for (auto& [group, card] : m_groups)
            if (group == line.group)
                card->layout()->addWidget(row);
        m_rows.emplace_back(QString::fromLatin1(line.key), row);
    }
    m_split->addWidget(groups, 1);

    // Once a minute is enough for the ages, while the retry countdown below needs a tick each
    // second. Neither timer starts here; refreshView() and updateAction() decide when they run.
    m_ages.setInterval(60 * 1000);
    connect(&m_ages, &QTimer::timeout, this, &CarScreen::refreshView);
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, &CarScreen::updateAction);
    refreshView();
}

CarScreen::~CarScreen()
{
    // Tells a load still in progress that its answer is unwanted; fetchNotes() also holds a
    // guarded pointer, so it does not touch the destroyed screen.
    m_notesLoad.cancel();
}

// Moves the screen from one host to another; null is allowed and leaves the placeholders. The old
// host's signals are cut before the pointer changes, or two cars would refresh the same widgets.
void CarScreen::setHost(Host* host)
{
    m_notesLoad.cancel();
    // Forgetting the version makes the new host load its notes even when its pending version has
    // the same name.
    m_notesVersion.clear();
    if (m_host) {
        m_host->connection().disconnect(this);
        if (m_host->store())
            m_host->store()->disconnect(this);
    }
    m_host = host;
    if (host) {
        CarConnection* c = &host->connection();
        // These four can affect the ring, rows, phase or wakes, so each redraws the whole view.
        // The store's snapshot and busy signals below matter only to the action button.
        for (auto signal : { &CarConnection::statsChanged, &CarConnection::carStateChanged,
                 &CarConnection::phaseChanged, &CarConnection::wakesChanged })
            connect(c, signal, this, &CarScreen::refreshView);
        if (CarStore* store = host->store()) {
            connect(store, &CarStore::snapshotChanged, this, &CarScreen::updateAction);
            connect(store, &CarStore::busyChanged, this, &CarScreen::updateAction);
            // The captured store is the sender, so it still exists whenever this runs; the
            // connection ends with it or with the screen.
            connect(store, &CarStore::pulseChanged, this, [this, store] { m_ring->setPulse(store->pulse()); });
        }
    }
    refreshView();
}

void CarScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_ring->setPaused(false);
    // The minute timer was stopped while hidden, so the ages may be old. This redraws them and, as
    // the screen now counts as visible, starts the timer again.
    refreshView();
}

void CarScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// Chooses between two mirrored layouts. Wide: hero on the left, with the ring above its texts.
// Narrow: hero on top, with the ring beside its texts, which saves height.
void CarScreen::arrange()
{
    const int gutter = static_cast<int>(Metrics::gutter);
    // The page's width inside its margins, a scroll bar's width spared.
    const int width = std::min(
        this->width() - 2 * gutter - style()->pixelMetric(QStyle::PM_ScrollBarExtent), Metrics::readableWidth);
    // Side by side needs room for the 264 pixel hero, one gutter and at least one column of cards.
    const bool beside = width >= heroWidth + gutter + Metrics::columnWidth;
    m_split->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_heroLayout->setDirection(beside ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_split->setAlignment(m_hero, beside ? Qt::AlignTop : Qt::AlignTop | Qt::AlignHCenter);
    if (beside) {
        m_hero->setFixedWidth(heroWidth);
    } else {
        // setFixedWidth() sets both the minimum and the maximum, so both have to be undone, or the
        // hero would stay 264 wide after the window narrows.
        m_hero->setMinimumWidth(0);
        m_hero->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Beside the groups the ring gives way to Refresh and Wake on a short window.
    const int details = m_heroLayout->itemAt(1)->sizeHint().height() + m_heroLayout->spacing();
    // The ring takes the height left over, within 140 to 240: 180 left gives 180, 100 gives 140
    // and 400 gives 240. Below 140 the page scrolls instead.
    const int side = beside ? std::clamp(height() - 2 * gutter - details, smallRing, 240) : smallRing;
    m_ring->setFixedSize(side, side);
}

void CarScreen::hideEvent(QHideEvent* event)
{
    // The ring breathes only while it can be seen, and the ages wait for the next showing.
    m_ring->setPaused(true);
    m_ages.stop();
    QWidget::hideEvent(event);
}

// Returns null for an unknown key, so callers must check.
StatRow* CarScreen::row(const QString& key) const
{
    for (const auto& [k, row] : m_rows)
        if (k == key)
            return row;
    return nullptr;
}

QString CarScreen::wakesText() const
{
    return m_wakes->text();
}

// Asks both sources, since the statistics come from the connection and the suggested action from
// the store. A host may have no store.
void CarScreen::refresh()
{
    if (!m_host)
        return;
    m_host->connection().refresh();
    if (CarStore* store = m_host->store())
        store->refresh();
}

// Redraws everything from the host's present state, so it can be called at any time and as often
// as needed.
void CarScreen::refreshView()
{
    const std::optional<CarStats> stats = m_host ? m_host->connection().stats() : std::nullopt;
    const CarState state = m_host ? m_host->connection().carState() : CarState::unknown;
    const Mood mood = stats ? stats->mood(state) : Mood::asleep;
    const double level = stats ? stats->level().value_or(0) : 0;
    m_ring->setMood(mood);
    m_ring->setLevel(level);
    // A charge of 79.6 reads "80 %". With no reading at all, or one without a battery value, a
    // dash appears, so that unknown isn't taken for 0 %.
    m_battery->setText(stats && stats->battery.value()
            ? QStringLiteral("%1 %").arg(std::lround(*stats->battery.value()))
            : QStringLiteral("\u2014"));
    // Taken from the ring after its mood and level are set, so that the number and the ring are
    // announced alike.
    m_battery->setAccessibleName(m_ring->accessibleName());
    m_mood->setText(label(mood));

    const Date now = m_app.now();
    const std::vector<StatLine> lines = StatLines::of(stats.value_or(CarStats {}));
    for (size_t i = 0; i < lines.size() && i < m_rows.size(); ++i) {
        if (stats)
            m_rows[i].second->set(lines[i], now);
        else
            m_rows[i].second->set(StatLine { lines[i].key, lines[i].label, lines[i].group, {}, {}, {},
                                      Unavailable::notApplicable(QStringLiteral("Not read yet.")) },
                now);
    }

    QString phaseText;
    if (m_host) {
        const ConnectionPhase& phase = m_host->connection().phase();
        phaseText = phase.progressLine();
        // A failure's own message replaces the progress line.
        if (const auto* failed = phase.as<ConnectionPhase::Failed>())
            phaseText = failed->problem.message;
        // Offline is about this computer and the server, not the car.
        else if (phase.kind() == ConnectionPhase::Case::offline)
            phaseText = QStringLiteral("Nimbo's server can't be reached from this computer; the car shows as last "
                                       "read.");
    }
    m_phase->setText(phaseText);
    m_phase->setTone(
        m_host && m_host->connection().phase().kind() == ConnectionPhase::Case::error ? Tone::accent : Tone::muted);
    updateAction();
    updateWakes();
    updateRelease(stats);
    // Starting a running timer restarts it, so the next tick comes a full minute after the latest
    // redraw, whatever caused it.
    if (stats && isVisible())
        m_ages.start();
    else
        m_ages.stop();
}

// Sets the button's text, visibility and state together. An empty text means there is nothing to
// offer and hides the button. runAction() tests failure and snapshot in the same order, so a click
// does what the text says; a change to one must be made in the other.
void CarScreen::updateAction()
{
    // A problem's fix comes first; then the server's suggestion.
    QString text;
    bool countingDown = false;
    if (m_host) {
        if (const auto* failed = m_host->connection().phase().as<ConnectionPhase::Failed>()) {
            const FixAction& fix = failed->problem.fix;
            text = fix.title(m_app.now());
            // With a retry 12 seconds away the timer calls this method again each second; once the
            // date is reached the condition is false, and the same call stops the timer.
            countingDown = fix.kind == FixAction::Kind::retryAt && fix.date > m_app.now();
        } else if (CarStore* store = m_host->store(); store && store->snapshot()) {
            const PrimaryAction& action = store->snapshot()->action;
            if (action.kind != u"none" && action.label && !alreadyDone(action))
                text = *action.label;
        }
    }
    // "Try again in 12 s" counts down each second, not with the ages' minute.
    if (countingDown)
        m_countdown.start();
    else
        m_countdown.stop();
    m_action->setText(text);
    m_action->setVisible(!text.isEmpty());
    // Disabled while the store is busy, so a second click can't send the command twice.
    m_action->setEnabled(!(m_host && m_host->store() && m_host->store()->busy()));
    m_action->updateGeometry();
}

// Needs a host, which the caller has checked. An unknown lock state or an action without a command
// counts as not done, so the suggestion stays. With the car locked, "door_lock" is done and
// "door_unlock" is not.
bool CarScreen::alreadyDone(const PrimaryAction& action) const
{
    // The server's suggestion may lag behind the car's newest read: no "Lock" for a car
    // the window shows locked.
    const std::optional<CarStats>& stats = m_host->connection().stats();
    const std::optional<bool> locked = stats ? stats->locked.value() : std::nullopt;
    if (!locked || !action.command)
        return false;
    return (*action.command == u"door_lock" && *locked) || (*action.command == u"door_unlock" && !*locked);
}

void CarScreen::runAction()
{
    if (!m_host)
        return;
    if (const auto* failed = m_host->connection().phase().as<ConnectionPhase::Failed>()) {
        m_host->connection().perform(failed->problem.fix);
        return;
    }
    CarStore* store = m_host->store();
    if (!store || !store->snapshot())
        return;
    // Copied, because the calls below may lead to a new snapshot while the action is still in use.
    const PrimaryAction action = store->snapshot()->action;
    // A command takes precedence over the kind; an action that has no command and isn't a wake
    // ends in a plain refresh.
    if (action.command)
        store->send(*action.command, {}, action.label.value_or(QString()));
    else if (action.kind == u"wake")
        m_host->connection().wakeTapped();
    else
        refresh();
}

void CarScreen::updateWakes()
{
    if (!m_host) {
        m_wakes->setText(QString());
        m_wake->setEnabled(false);
        return;
    }
    const WakeLimiter& wakes = m_host->connection().wakes();
    const Date now = m_app.now();
    // Counts the wakes of the last 3600 seconds and never goes below zero: with a cap of 3, two
    // wakes leave 1 and four leave 0, not -1.
    const int left = std::max(0, WakeLimiter::hourlyCap - wakes.count(now - 3600));
    QString text;
    if (const std::optional<Date> next = wakes.nextAllowed(now))
        text = QStringLiteral("No wakes left this hour; next at %1").arg(clockTime(*next));
    else
        text = QStringLiteral("%1 %2 left this hour").arg(left).arg(left == 1 ? u"wake" : u"wakes");
    m_wakes->setText(text);
    // The button follows the limiter's own answer rather than the computed number, so it is
    // disabled exactly when the text names the next allowed time.
    m_wake->setEnabled(!wakes.nextAllowed(now));
    m_wake->setAccessibleDescription(text);
}

// Runs on each redraw, so it must not start a load each time. The notes are requested only when
// the version differs from the remembered one; minute ticks with the same version leave the shown
// notes alone.
void CarScreen::updateRelease(const std::optional<CarStats>& stats)
{
    const std::optional<SoftwareUpdate> update = stats ? stats->update.value() : std::nullopt;
    if (!update || !update->pending() || !m_app.client().link) {
        m_notesLoad.cancel();
        // Cleared so that the same version loads its notes again if it becomes pending later.
        m_notesVersion.clear();
        m_update->hide();
        return;
    }
    const QString version = Blanks::trimmed(update->version);
    m_updateTitle->setText(QStringLiteral("Software update %1").arg(update->label()));
    m_update->show();
    if (version != m_notesVersion) {
        // Remembered before the answer is known, so a failed load isn't repeated by each redraw;
        // the owner asks again with the retry button.
        m_notesVersion = version;
        loadNotes();
    }
}

// Starts a load from scratch, for a new version or for the retry button.
void CarScreen::loadNotes()
{
    m_notesLoad.cancel();
    // A cancelled source stays cancelled, so the new load needs its own; otherwise its answer
    // would be dropped as well.
    m_notesLoad = CancellationSource();
    // The empty list removes the old notes and hides the retry button. It also writes the "no
    // release notes" line, so the loading text has to be set after it.
    showNotes(std::vector<ReleaseNote> {});
    m_notesStatus->setText(QStringLiteral("Loading the release notes\u2026"));
    m_notesStatus->setTone(Tone::muted);
    m_notesStatus->show();
    // A QCoro task starts at once and runs on after the returned object is dropped, so nothing
    // waits for it here.
    fetchNotes(QPointer<CarScreen>(this), m_app.client().link, m_notesLoad.token());
}

// Static, with its arguments held by value in the coroutine, so nothing it needs depends on the
// screen outliving the request.
QCoro::Task<void> CarScreen::fetchNotes(
    QPointer<CarScreen> self, std::shared_ptr<CarLink> link, CancellationToken cancel)
{
    // The staged release is the one waiting to be installed.
    const LinkResult<std::vector<ReleaseNote>> notes = co_await link->releaseNotes(true, cancel);
    // While waiting, the screen may have been destroyed or a newer load begun; in either case this
    // answer must not be shown.
    if (!self || cancel.isCancelled())
        co_return;
    self->showNotes(notes);
}

// Replaces the notes with the result: a failure shows its message and the retry button, an empty
// list shows the "no release notes" line, and otherwise the notes stand alone.
void CarScreen::showNotes(const LinkResult<std::vector<ReleaseNote>>& notes)
{
    auto* column = static_cast<QVBoxLayout*>(m_notes->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        // takeAt() hands over only the layout item; the widget still belongs to its parent and has
        // to be deleted separately, or the old note would remain on the card.
        delete item->widget();
        delete item;
    }
    m_notesRetry->setVisible(!notes);
    if (!notes) {
        m_notesStatus->setText(
            QStringLiteral("Nimbo couldn't load the release notes. %1").arg(notes.error().message()));
        m_notesStatus->setTone(Tone::accent);
        m_notesStatus->show();
        return;
    }
    m_notesStatus->setText(QStringLiteral("The car maker published no release notes for this version."));
    m_notesStatus->setTone(Tone::muted);
    m_notesStatus->setVisible(notes->empty());
    for (const ReleaseNote& note : *notes) {
        auto* title = new Text(note.title, TypeToken::label);
        title->setFont(Type::font(TypeToken::button, TypeToken::label.size));
        title->setWordWrap(true);
        // noteTitles() finds the titles by this name, which sets them apart from subtitles and
        // descriptions of the same type.
        title->setObjectName(QStringLiteral("noteTitle"));
        column->addWidget(title);
        if (note.subtitle && !note.subtitle->isEmpty())
            column->addWidget(new Text(*note.subtitle, TypeToken::label, Tone::muted));
        if (note.description && !note.description->isEmpty()) {
            auto* text = new Text(*note.description, TypeToken::label);
            text->setWordWrap(true);
            column->addWidget(text);
        }
    }
}

QWidget* CarScreen::updateCard() const
{
    return m_update;
}

QString CarScreen::updateTitle() const
{
    return m_updateTitle->text();
}

QString CarScreen::notesStatus() const
{
    // Asks whether the line would show if the card did, so the result is right even while the
    // window itself is hidden. A hidden line gives an empty string, although it still holds text.
    return m_notesStatus->isVisibleTo(m_update) ? m_notesStatus->text() : QString();
}

QStringList CarScreen::noteTitles() const
{
    QStringList titles;
    // Children are listed in the order they were added, so the titles come out in the order of the
    // notes.
    for (Text* text : m_notes->findChildren<Text*>(QStringLiteral("noteTitle"), Qt::FindDirectChildrenOnly))
        titles << text->text();
    return titles;
}
