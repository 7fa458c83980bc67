/*
 * Shows one month of charging: its sessions, receipts without a session, and the savings against
 * gas. Setters that change what is computed write into m_input and call recompute, which hides
 * figures of another month and arms a zero-delay timer. When that fires, start hands a copy of
 * m_input to a worker thread, and display puts the result on screen back on the widget's own
 * thread. A token from m_latest marks the newest request, so a result overtaken by a later change
 * is dropped. Nothing is computed until setRows has delivered a log.
 */
#include "ChargingScreen.h"

#include "ChargingSessionsModel.h"
#include "Csv.h"
#include "Design/Buttons.h"
#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "History/Money.h"
#include "History/MonthWindow.h"
#include "Workers.h"

#include <QDateEdit>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

ChargingScreen::ChargingScreen(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setAccessibleName(QStringLiteral("Charging"));
    // The clock, zone and month of the system stand in until setClock and setMonth give others.
    m_input.now = Date::fromUnixMillis(double(QDateTime::currentMSecsSinceEpoch()));
    m_input.zone = QTimeZone::systemTimeZone();
    const QDate today = QDate::currentDate();
    m_input.year = today.year();
    m_input.month = today.month();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    column->setSpacing(Metrics::unit * 2);

    auto* bar = new QHBoxLayout;
    m_picker = new QDateEdit(QDate(m_input.year, m_input.month, 1), this);
    m_picker->setDisplayFormat(QStringLiteral("MMMM yyyy"));
    m_picker->setAccessibleName(QStringLiteral("Month"));
    Type::apply(m_picker, TypeToken::label);
    // Connected after the picker has its first date, so building the screen does not count as
    // choosing a month.
    connect(m_picker, &QDateEdit::dateChanged, this, [this](QDate d) { setMonth(d.year(), d.month()); });
    bar->addWidget(m_picker);
    bar->addStretch(1);
    m_export = new NimboButton(QStringLiteral("Export CSV"), ButtonStyle::ghost, this);
    m_export->setAccessibleName(QStringLiteral("Export the month's sessions as CSV"));
    connect(m_export, &QAbstractButton::clicked, this, &ChargingScreen::exportRequested);
    bar->addWidget(m_export);
    column->addLayout(bar);

    m_status = new Readout(QString(), this);
    column->addWidget(m_status);

    // One note for the table and the savings when Home is what they lack.
    m_home = new QWidget(this);
    auto* home = new QVBoxLayout(m_home);
    home->setContentsMargins(0, 0, 0, 0);
    m_homeText = new QLabel(m_home);
    // Left to itself a QLabel guesses whether its text is rich text. Plain text is set on the
    // labels here so that what they are given appears as written.
    m_homeText->setTextFormat(Qt::PlainText);
    m_homeText->setWordWrap(true);
    Type::apply(m_homeText, TypeToken::body);
    home->addWidget(m_homeText);
    auto* fixes = new QHBoxLayout;
    m_useChargingPlace = new NimboButton(QStringLiteral("Use where the car charges now"), ButtonStyle::filled, m_home);
    m_useChargingPlace->setAccessibleName(QStringLiteral("Set Home to where the car charges now"));
    connect(m_useChargingPlace, &QAbstractButton::clicked, this, &ChargingScreen::useChargingPlaceRequested);
    fixes->addWidget(m_useChargingPlace);
    m_homeSettings = new NimboButton(QStringLiteral("Set Home in Settings"), ButtonStyle::ghost, m_home);
    m_homeSettings->setAccessibleName(QStringLiteral("Open Settings at Home"));
    connect(m_homeSettings, &QAbstractButton::clicked, this, &ChargingScreen::homeSettingsRequested);
    fixes->addWidget(m_homeSettings);
    fixes->addStretch(1);
    home->addLayout(fixes);
    m_home->hide();
    column->addWidget(m_home);

    m_model = new ChargingSessionsModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setAccessibleName(QStringLiteral("Charging sessions"));
    m_table->verticalHeader()->hide();
    // Each column as wide as its widest cell, so that no date is cut; the price takes the
    // rest, and a reason for a missing price wraps onto a second line rather than being cut.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The call without a column sets the mode of all columns, so the exception for the price has
    // to come after it.
    header->setSectionResizeMode(ChargingSessionsModel::priceColumn, QHeaderView::Stretch);
    header->setStretchLastSection(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setWordWrap(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    Type::apply(m_table, TypeToken::readout);
    Type::apply(m_table->horizontalHeader(), TypeToken::label);
    column->addWidget(m_table, 1);

    m_receipts = new QLabel(this);
    m_receipts->setTextFormat(Qt::PlainText);
    m_receipts->setWordWrap(true);
    m_receipts->hide();
    Type::apply(m_receipts, TypeToken::label);
    column->addWidget(m_receipts);

    column->addWidget(new Readout(QStringLiteral("Savings against gas, last 30 days"), this));
    m_savingsFigure = new QLabel(this);
    m_savingsFigure->setTextFormat(Qt::PlainText);
    Type::apply(m_savingsFigure, TypeToken::appNumber, 56);
    m_savingsFigure->hide();
    column->addWidget(m_savingsFigure);
    m_savingsText = new QLabel(this);
    m_savingsText->setTextFormat(Qt::PlainText);
    m_savingsText->setWordWrap(true);
    Type::apply(m_savingsText, TypeToken::body);
    column->addWidget(m_savingsText);

    // Setters called together (a new host, the place shown again) start one computation.
    m_startLater.setSingleShot(true);
    m_startLater.setInterval(0);
    connect(&m_startLater, &QTimer::timeout, this, &ChargingScreen::start);
    restyle();
    // No rows have arrived yet, so this shows the reading status and hides the month without
    // starting any work.
    recompute();
}

void ChargingScreen::setRows(LogRows rows)
{
    m_input.rows = std::move(rows);
    // m_rowsIn tells an empty log from one not yet read: an empty log is still computed and shows
    // a month without sessions.
    m_rowsIn = true;
    recompute();
}

void ChargingScreen::clearRows()
{
    m_input.rows = LogRows();
    // Unlike setRows with an empty log, this takes the screen back to waiting. recompute stops the
    // timer and drops a result still under way.
    m_rowsIn = false;
    recompute();
}

void ChargingScreen::setRates(std::optional<double> homeUsdPerKwh, std::optional<double> usdPerGallon,
    std::optional<double> mpg, QString currency)
{
    m_input.currency = std::move(currency);
    m_input.homeUsdPerKwh = homeUsdPerKwh;
    m_input.usdPerGallon = usdPerGallon;
    m_input.mpg = mpg;
    recompute();
}

void ChargingScreen::setReceipts(std::vector<SuperchargerSession> receipts, std::optional<QString> problem)
{
    m_input.receipts = std::move(receipts);
    // Receipts that come with a problem still serve to price sessions, but the savings are told
    // that the receipts are not ready. The problem's text appears below the table.
    m_input.receiptsReady = !problem;
    m_receiptsProblem = std::move(problem);
    recompute();
}

void ChargingScreen::clearReceipts()
{
    m_input.receipts.clear();
    m_input.receiptsReady = false;
    m_receiptsProblem.reset();
    recompute();
}

void ChargingScreen::setClock(Date now, QTimeZone zone, QString locale)
{
    // The time does not advance by itself: the end of the month under way is worked out from this
    // value until the next call.
    m_input.now = now;
    m_input.zone = std::move(zone);
    m_locale = std::move(locale);
    recompute();
}

void ChargingScreen::setMonth(int year, int month)
{
    if (year == m_input.year && month == m_input.month)
        return;
    m_input.year = year;
    m_input.month = month;
    // The blocker keeps setDate from calling back into this method when the month is set from
    // code. When the picker itself made the change, setDate moves its day back to the 1st.
    const QSignalBlocker quiet(m_picker);
    m_picker->setDate(QDate(year, month, 1));
    recompute();
}

void ChargingScreen::setHome(bool set)
{
    if (set == m_input.homeSet)
        return;
    // Home changes the reason given for unplaced sessions, which is part of the computed month, so
    // redrawing the note alone would not do.
    m_input.homeSet = set;
    recompute();
}

void ChargingScreen::setChargingPlace(bool known)
{
    if (known == m_chargingPlace)
        return;
    m_chargingPlace = known;
    // The charging place decides only whether one button shows, and the computation does not use
    // it, so the note is redrawn from the month already on screen.
    if (m_shown)
        showHome(*m_shown);
}

void ChargingScreen::recompute()
{
    // A result of an older request is dropped: a newer one is on its way.
    m_latest.restart();
    m_status->setText(QStringLiteral("Reading the log…"));
    // Another month's sessions, or none yet, would read as this month's.
    showMonth(m_shown
        && m_shown->monthStart == MonthWindow::of(m_input.year, m_input.month, m_input.now, m_input.zone).start);
    // Restarting the timer folds several setter calls in one turn of the event loop into a single
    // run: setRows, setRates and setReceipts in a row compute once. Without rows, a start that is
    // still pending is withdrawn.
    if (m_rowsIn)
        m_startLater.start();
    else
        m_startLater.stop();
}

void ChargingScreen::start()
{
    const CancellationToken newest = m_latest.restart();
    // The worker gets its own copy of the input, so setters may change m_input meanwhile. Passing
    // this to then brings the continuation back to the widget's thread and drops it if the widget
    // is gone.
    QtConcurrent::run(Workers::pool(), [input = m_input] {
        return ChargingMonth::compute(input);
    }).then(this, [this, newest](ChargingMonth month) {
        if (!newest.isCancelled())
            display(std::move(month));
    });
}

void ChargingScreen::showMonth(bool shown)
{
    m_table->setVisible(shown);
    // A label without text stays hidden, so it leaves no gap in the column. The savings sentence
    // has no such test, because each outcome gives it some text.
    m_home->setVisible(shown && !m_homeText->text().isEmpty());
    m_receipts->setVisible(shown && !m_receipts->text().isEmpty());
    m_savingsFigure->setVisible(shown && !m_savingsFigure->text().isEmpty());
    m_savingsText->setVisible(shown);
}

void ChargingScreen::display(ChargingMonth month)
{
    m_status->setText(QString());
    // The zone and locale in use now are those the month was asked for: changing either goes
    // through recompute, which would have dropped this result.
    m_model->setSessions(month.sessions, m_input.zone, m_locale);
    QStringList receiptLines;
    if (!month.unmatchedReceipts.empty())
        receiptLines << (month.unmatchedReceipts.size() == 1
                ? QStringLiteral("1 fast-charging receipt matches no session in the log.")
                : QStringLiteral("%1 fast-charging receipts match no session in the log.")
                      .arg(month.unmatchedReceipts.size()));
    if (m_receiptsProblem)
        receiptLines << *m_receiptsProblem;
    m_receipts->setText(receiptLines.join(u' '));

    if (const auto* saved = std::get_if<SavingsMonth::Saved>(&month.savings)) {
        // Savings are worked out only when every session charged at home, at the owner's
        // home rate and gas price: in the owner's currency.
        m_savingsFigure->setText(Money::format(std::fabs(saved->usd), m_input.currency, m_locale));
        // The figure is shown without a sign and the words carry it: savings of -12.5 appear as
        // 12.5 followed by "more than gas would have cost".
        m_savingsText->setText(
            saved->usd < 0 ? QStringLiteral("more than gas would have cost") : QStringLiteral("saved against gas"));
    } else if (month.savingsUnplaced) {
        // An empty figure is what keeps its label hidden in showMonth and leaves savingsText with
        // the sentence alone.
        m_savingsFigure->clear();
        m_savingsText->setText(QStringLiteral("Missing while the last 30 days hold sessions whose place is unknown."));
    } else {
        m_savingsFigure->clear();
        m_savingsText->setText(std::get<SavingsMonth::Unavailable>(month.savings).text);
    }
    m_savingsFigure->setAccessibleName(m_savingsFigure->text());
    m_savingsText->setAccessibleName(m_savingsText->text());
    // The month is moved from here on, so later steps read m_shown. computed goes out last, when a
    // listener finds the texts and the visibility already settled.
    m_shown = std::move(month);
    showHome(*m_shown);
    showMonth(true);
    emit computed();
}

QString ChargingScreen::savingsText() const
{
    if (m_savingsFigure->text().isEmpty())
        return m_savingsText->text();
    return m_savingsFigure->text() + u' ' + m_savingsText->text();
}

void ChargingScreen::showHome(const ChargingMonth& month)
{
    const int n = month.unplacedSessions;
    const QString sessions = n == 1 ? QStringLiteral("1 session") : QStringLiteral("%1 sessions").arg(n);
    QString text;
    // While Home is unset, the note appears if it costs the owner a price or the savings. With
    // three unplaced sessions and the savings intact it reads "Home is not set, so 3 sessions this
    // month have no price."
    if (!m_input.homeSet && (n > 0 || month.savingsUnplaced)) {
        // The savings can be missing with no unplaced session in the month, because their 30 days
        // may reach back into the month before. On the 10th, about 20 of those days lie there.
        if (n == 0)
            text = QStringLiteral("Home is not set, so the savings are missing.");
        else if (month.savingsUnplaced)
            text = QStringLiteral("Home is not set, so %1 this month have no price and the savings are missing.")
                       .arg(sessions);
        else
            text = QStringLiteral("Home is not set, so %1 this month have no price.").arg(sessions);
        text += QStringLiteral(" Set Home where the car charges: sessions charged there from then on get their price.");
    } else if (n > 0) {
        // Once Home is set, the older sessions still cannot be placed, so the note explains why
        // they stay unpriced and offers no button.
        text = QStringLiteral("%1 this month were logged before Home was set and stay unpriced: the log kept "
                              "whether the car was at home, not where it was.")
                   .arg(sessions);
    } else if (month.savingsUnplaced) {
        text = QStringLiteral("The savings return once the last 30 days hold no session logged before Home was set.");
    }
    m_homeText->setText(text);
    m_homeText->setAccessibleName(text);
    m_homeSettings->setVisible(!m_input.homeSet);
    m_useChargingPlace->setVisible(!m_input.homeSet && m_chargingPlace);
    // A hidden table means another month is being read, and the note then stays hidden too.
    // isHidden is asked rather than isVisible, which would also be false whenever the whole screen
    // is not on show.
    m_home->setVisible(!text.isEmpty() && !m_table->isHidden());
}

QString ChargingScreen::homeText() const
{
    // isHidden reflects what this screen decided about the note, so the text is returned even
    // while the screen itself is not visible.
    return m_home->isHidden() ? QString() : m_homeText->text();
}

QString ChargingScreen::statusText() const
{
    return m_status->text();
}

QString ChargingScreen::receiptsText() const
{
    return m_receipts->isHidden() ? QString() : m_receipts->text();
}

Result<Done> ChargingScreen::exportCsv(const QString& path) const
{
    // The rows come from the model, so an export needs no new computation and holds the sessions
    // last displayed, in the same zone and locale. Success or failure is passed to the caller in
    // the result.
    return Csv::write(
        path, ChargingSessionsModel::csv(m_model->sessions(), m_input.zone, m_locale), QStringLiteral("the sessions"));
}

bool ChargingScreen::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    // The base class still gets the event after restyling, since a theme change may matter to it
    // as well.
    return QWidget::event(event);
}

void ChargingScreen::restyle()
{
    const PaletteColors& c = Theme::of(this).c();
    // The theme has to reach the widget's palette before that palette is copied below, or the
    // muted variant would be built on the previous colours.
    Theme::applyToQtPalette(this);
    const QPalette p = palette();
    setAutoFillBackground(true);
    QPalette muted = p;
    muted.setColor(QPalette::WindowText, c.textMuted);
    m_receipts->setPalette(muted);
}
