/*
 * Builds the monthly spend card from three sources that refresh separately: the host's stored
 * snapshot, the host connection's state and an asynchronous telemetry check. Snapshot, wake and
 * phase signals all lead to refresh(), which rewrites the spend, wake and billing texts from
 * scratch. The telemetry check runs as a coroutine and ends in showTelemetry(), which keeps the
 * result in m_preflight. Both paths finish in updateDashboard(), because the billing button
 * depends on the connection's phase and on the last telemetry result together. The text getters
 * read back what the labels hold, so they report what the card last wrote.
 */
#include "SpendCard.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Design/Buttons.h"
#include "Design/Metrics.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "History/Money.h"
#include "Host/Host.h"
#include "Records/CarService.h"
#include "Records/Snapshot.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Plain text matters here: some labels show messages and kinds that come from outside the card,
// and Qt would otherwise render text that looks like markup.
QLabel* label(QWidget* parent, const TypeSpec& type)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    Type::apply(l, type);
    return l;
}

// QUrl stores the scheme in lower case, so the exact comparison also accepts an address typed with
// capitals. An empty URL fails the first test.
bool isWebPage(const QUrl& url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

} // namespace

// The closing calls need every label and the dashboard button to exist, since refresh() and
// showTelemetry() both reach updateDashboard(). With no host set yet they fill in the "not yet"
// and "no server" texts, so the card is never blank.
SpendCard::SpendCard(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setAccessibleName(QStringLiteral("Spend"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    column->setSpacing(Metrics::unit * 2);
    auto* title = new QLabel(QStringLiteral("What the car maker bills for Nimbo"), this);
    title->setTextFormat(Qt::PlainText);
    Type::apply(title, TypeToken::button);
    column->addWidget(title);

    m_spend = new QLabel(this);
    m_spend->setTextFormat(Qt::PlainText);
    Type::apply(m_spend, TypeToken::appNumber, 48);
    column->addWidget(m_spend);
    m_spendDetail = label(this, TypeToken::label);
    column->addWidget(m_spendDetail);
    m_kinds = new QGridLayout;
    m_kinds->setHorizontalSpacing(Metrics::unit * 4);
    // The amounts' column takes the spare width, and its right-aligned cells therefore end at the
    // card's edge.
    m_kinds->setColumnStretch(2, 1);
    column->addLayout(m_kinds);
    m_wakes = label(this, TypeToken::body);
    column->addWidget(m_wakes);
    m_localWakes = label(this, TypeToken::body);
    column->addWidget(m_localWakes);

    auto* diagnostics = new QLabel(QStringLiteral("Billing and telemetry"), this);
    diagnostics->setTextFormat(Qt::PlainText);
    Type::apply(diagnostics, TypeToken::button);
    column->addSpacing(Metrics::unit * 2);
    column->addWidget(diagnostics);
    m_billing = label(this, TypeToken::body);
    column->addWidget(m_billing);
    m_telemetry = label(this, TypeToken::body);
    column->addWidget(m_telemetry);
    // One under the other: side by side they would not fit a narrow window.
    auto* buttons = new QVBoxLayout;
    m_check = new NimboButton(QStringLiteral("Check telemetry again"), ButtonStyle::ghost, this);
    m_check->setAccessibleName(QStringLiteral("Check again whether telemetry fits the budget"));
    connect(m_check, &QAbstractButton::clicked, this, &SpendCard::checkTelemetry);
    buttons->addWidget(m_check, 0, Qt::AlignLeft);
    m_dashboardButton = new NimboButton(QStringLiteral("Open billing at the car maker"), ButtonStyle::ghost, this);
    m_dashboardButton->setAccessibleName(QStringLiteral("Open the car maker's billing page"));
    m_dashboardButton->hide();
    // The link is read at the click, not captured, so the button opens whatever updateDashboard()
    // chose last.
    connect(m_dashboardButton, &QAbstractButton::clicked, this, [this] {
        if (m_dashboard && m_openURL)
            m_openURL(*m_dashboard);
    });
    buttons->addWidget(m_dashboardButton, 0, Qt::AlignLeft);
    column->addLayout(buttons);
    refresh();
    showTelemetry(std::nullopt, QStringLiteral("Telemetry has not been checked yet."));
    restyle();
}

// Signals of the earlier host are cut before the new one is stored, or its changes would keep
// redrawing this card. A null host is allowed: nothing is watched and the texts fall back to their
// "no server" forms. The snapshot is watched only when the host has a store at this call.
void SpendCard::setHost(Host* host, std::shared_ptr<CarService> service)
{
    for (const QMetaObject::Connection& c : std::as_const(m_watches))
        disconnect(c);
    m_watches.clear();
    m_host = host;
    m_service = std::move(service);
    if (host) {
        m_watches << connect(&host->connection(), &CarConnection::wakesChanged, this, &SpendCard::refresh)
                  << connect(&host->connection(), &CarConnection::phaseChanged, this, &SpendCard::refresh);
        if (CarStore* store = host->store())
            m_watches << connect(store, &CarStore::snapshotChanged, this, &SpendCard::refresh);
    }
    refresh();
    checkTelemetry();
}

void SpendCard::setClock(Clock now, QString locale)
{
    m_now = std::move(now);
    m_locale = std::move(locale);
    refresh();
}

// Safe to call at any time, with or without a host or snapshot, because each branch sets or hides
// every label it is responsible for. It leaves m_preflight alone; only showTelemetry() changes
// that.
void SpendCard::refresh()
{
    const auto money = [this](double usd) { return Money::format(usd, QStringLiteral("USD"), m_locale); };
    const QLocale locale(m_locale);
    const CarStore* store = m_host ? m_host->store() : nullptr;
    // Two levels of absence: a null pointer means there is no store, an empty optional means the
    // store holds no snapshot. Both show the same waiting text.
    const std::optional<Snapshot>* snapshot = store ? &store->snapshot() : nullptr;
    // Deleting a widget also takes it out of its layout, so the grid is empty before the new rows
    // go in. The list must be cleared with it, as kindLines() dereferences its pointers.
    for (QLabel* l : std::as_const(m_kindLabels))
        delete l;
    m_kindLabels.clear();
    if (!snapshot || !*snapshot) {
        m_spend->hide();
        m_spendDetail->setText(QStringLiteral("The server has not sent this month's spend yet."));
        m_wakes->hide();
    } else {
        const SpendView& s = (*snapshot)->spend;
        m_spend->setText(money(s.usd));
        m_spend->setAccessibleName(QStringLiteral("Spent this month: ") + m_spend->text());
        m_spend->show();
        // The fraction becomes a whole percentage: 0.256 gives 25.6, rounded to 26. The three
        // values go into one arg() call, so a percent sign inside one is not taken for a
        // placeholder.
        m_spendDetail->setText(
            QStringLiteral("this month, about %1 by its end · %2 % of the monthly credit used · "
                           "you are warned at %3")
                .arg(money(s.projectedUsd), locale.toString(std::round(s.creditUsedFraction * 100), 'f', 0),
                    money(s.alertLevel)));
        int row = 0;
        for (const auto& [kind, spent] : s.byKind) {
            const QStringList cells { SpendCard::kindLabel(kind),
                locale.toString(spent.count, 'g', QLocale::FloatingPointShortest), money(spent.usd) };
            for (int c = 0; c < cells.size(); ++c) {
                QLabel* cell = label(this, c == 0 ? TypeToken::label : TypeToken::readout);
                cell->setWordWrap(false);
                cell->setText(cells[c]);
                if (c > 0)
                    cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_kinds->addWidget(cell, row, c);
                // Each row appends exactly three labels in the order kind, count, amount;
                // kindLines() relies on that grouping.
                m_kindLabels << cell;
            }
            ++row;
        }
        m_wakes->setText(QStringLiteral("Wakes counted by the server: %1 of %2 today, %3 of %4 this month.")
                             .arg(locale.toString(s.wakesToday.value), locale.toString(s.wakeCaps.daily.value),
                                 locale.toString(s.wakesThisMonth.value), locale.toString(s.wakeCaps.monthly.value)));
        m_wakes->show();
    }

    if (!m_host) {
        m_localWakes->setText(QStringLiteral("No server is set, so this computer sends no wakes."));
        m_billing->setText(QString());
    } else {
        const CarConnection& connection = m_host->connection();
        // Read once, so the hourly count and the next allowed time are worked out for the same
        // moment.
        const Date now = m_now();
        const int lastHour = connection.wakes().count(now - 3600);
        QString text = QStringLiteral("This computer: %1 of %2 wakes in the last hour.")
                           .arg(locale.toString(lastHour), locale.toString(WakeLimiter::hourlyCap));
        // No value means there is no time to announce, and the sentence is left out. Otherwise the
        // time is shown in this computer's time zone.
        if (const std::optional<Date> next = connection.wakes().nextAllowed(now))
            text += QStringLiteral(" The next one is allowed at %1.")
                        .arg(locale.toString(
                            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(next->unixMillis()))).time(),
                            QStringLiteral("HH:mm")));
        m_localWakes->setText(text);
        // The phase is a variant: get_if gives null in any phase but Failed, and a failure whose
        // fix is something other than billing also gets the "not paused" sentence.
        const auto* failed = std::get_if<ConnectionPhase::Failed>(&connection.phase().value);
        m_billing->setText(failed && failed->problem.fix.kind == FixAction::Kind::openBilling
                ? failed->problem.message
                : QStringLiteral("Billing: the car maker has not paused API access."));
    }
    m_billing->setVisible(!m_billing->text().isEmpty());
    for (QLabel* l : { m_spendDetail, m_wakes, m_localWakes, m_billing })
        l->setAccessibleName(l->text());
    // Comes last because a phase change may have started or ended a billing pause.
    updateDashboard();
}

// The restart comes before the service test, so a check still running against an earlier service
// is cancelled even when there is no service now.
void SpendCard::checkTelemetry()
{
    const CancellationToken cancel = m_fetch.restart();
    if (!m_service)
        return showTelemetry(std::nullopt, QStringLiteral("No server is set, so telemetry cannot be checked."));
    m_telemetry->setText(QStringLiteral("Checking whether telemetry fits the budget…"));
    preflight(QPointer<SpendCard>(this), m_service, cancel);
}

// Static, with its arguments by value: they live in the coroutine's frame across the wait. The
// shared pointer keeps the service alive until it answers, and the QPointer turns null if the card
// is destroyed first.
QCoro::Task<void> SpendCard::preflight(
    QPointer<SpendCard> self, std::shared_ptr<CarService> service, CancellationToken cancel)
{
    auto result = co_await service->preflight(cancel);
    // Nothing of the card may be touched before this test. A cancelled token means a newer check
    // has started, whose answer must not be overwritten by this one.
    if (!self || cancel.isCancelled())
        co_return;
    if (result)
        self->showTelemetry(*result, QString());
    else
        self->showTelemetry(std::nullopt, result.error().message());
}

// `problem` is shown only when there is no result; a result always writes its own text. The signal
// goes out last, when the label and the button already match the outcome.
void SpendCard::showTelemetry(std::optional<PreflightResult> result, QString problem)
{
    m_preflight = std::move(result);
    const auto money = [this](double usd) { return Money::format(usd, QStringLiteral("USD"), m_locale); };
    QString text = problem;
    if (m_preflight) {
        if (m_preflight->ok) {
            text = QStringLiteral("Telemetry fits the budget: about %1 this month, %2 under the limit.")
                       .arg(money(m_preflight->projectedMonthUsd), money(m_preflight->headroomUsd));
        } else {
            QStringList details;
            for (const Blocker& b : m_preflight->blockers)
                details << b.detail;
            text = QStringLiteral("Telemetry cannot be switched on: %1").arg(details.join(u' '));
        }
    }
    m_telemetry->setText(text);
    m_telemetry->setAccessibleName(text);
    updateDashboard();
    emit telemetryChecked();
}

void SpendCard::updateDashboard()
{
    // Only while the car maker's side waits on the owner: billing paused or telemetry blocked.
    const bool billingPaused = m_host && [this] {
        const auto* failed = std::get_if<ConnectionPhase::Failed>(&m_host->connection().phase().value);
        return failed && failed->problem.fix.kind == FixAction::Kind::openBilling;
    }();
    const bool blocked = m_preflight && !m_preflight->blockers.empty();
    // Cleared first, so a link from an earlier state cannot outlive its reason.
    m_dashboard.reset();
    if (billingPaused || blocked) {
        // A page the server's answer names wins; the product's configured dashboard otherwise.
        if (blocked) {
            // Compiled once. A match ends at white space, a quote or an angle bracket, so a link
            // quoted within a sentence comes out without its delimiters. Only the first match in
            // each blocker is tried, and the first acceptable one among the blockers is kept.
            static const QRegularExpression link(QStringLiteral(R"(https://[^\s"'<>]+)"));
            for (const Blocker& b : m_preflight->blockers)
                if (const QRegularExpressionMatch m = link.match(b.detail); m.hasMatch() && !m_dashboard) {
                    // Strict parsing makes a malformed link invalid instead of repairing it, and
                    // the search then goes on to the next blocker.
                    const QUrl url(m.captured(0), QUrl::StrictMode);
                    if (isWebPage(url))
                        m_dashboard = url;
                }
        }
        if (!m_dashboard && isWebPage(CarConnection::billingLink()))
            m_dashboard = CarConnection::billingLink();
    }
    m_dashboardButton->setVisible(m_dashboard.has_value());
}

QString SpendCard::kindLabel(const QString& kind)
{
    // The car maker's names of what it bills, in the owner's words; a kind it adds later
    // shows as it comes.
    static const std::pair<const char16_t*, const char16_t*> labels[] = {
        { u"vehicle_data", u"Reads of the car" },
        { u"wakes", u"Wakes" },
        { u"commands", u"Commands" },
    };
    // The match is exact, including case.
    for (const auto& [name, label] : labels)
        if (kind == name)
            return QString::fromUtf16(label);
    return kind;
}

// isHidden() is true only after an explicit hide, whereas isVisible() would also be false while
// the card itself is off screen.
QString SpendCard::spendText() const
{
    return m_spend->isHidden() ? m_spendDetail->text() : m_spend->text() + u' ' + m_spendDetail->text();
}

QStringList SpendCard::kindLines() const
{
    QStringList out;
    // Steps row by row: six labels give lines at 0 and 3, and no labels give an empty list.
    for (int i = 0; i + 2 < m_kindLabels.size(); i += 3)
        out << QStringLiteral("%1 %2 %3")
                   .arg(m_kindLabels[i]->text(), m_kindLabels[i + 1]->text(), m_kindLabels[i + 2]->text());
    return out;
}

QString SpendCard::wakesText() const
{
    // The label keeps its old text when refresh() hides it, so the hidden state decides here.
    return m_wakes->isHidden() ? QString() : m_wakes->text();
}

QString SpendCard::localWakesText() const
{
    return m_localWakes->text();
}

QString SpendCard::billingText() const
{
    return m_billing->text();
}

QString SpendCard::telemetryText() const
{
    return m_telemetry->text();
}

// The event still goes on to QWidget, which needs to see it as well.
bool SpendCard::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void SpendCard::restyle()
{
    // The theme's palette must be applied first, because the muted copy below starts from it and
    // changes only the text colour.
    Theme::applyToQtPalette(this);
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, Theme::of(this).c().textMuted);
    m_spendDetail->setPalette(muted);
}
