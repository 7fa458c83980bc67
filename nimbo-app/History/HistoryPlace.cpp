/*
 * Puts the History cards on one scrolling page and keeps them on the same month, clock, units and
 * car. A month from the picker or from code goes through setMonth, which passes it to the cards
 * that show a month and fetches the charging receipts again. Log rows take another path: appended
 * rows start a short timer, then loadRows copies them and showRows hands them to the charging and
 * trends cards. setHost ties the page to a car and its server, and setClock starts it over at the
 * current month.
 */
#include "HistoryPlace.h"

#include "ChargingScreen.h"
#include "DrivesCard.h"
#include "SpendCard.h"
#include "StatementCard.h"
#include "TimelineCard.h"
#include "TrendsCard.h"

#include "CarConnection/CarConnection.h"
#include "Design/ColumnsLayout.h"
#include "Design/Metrics.h"
#include "Design/Page.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "History/Money.h"
#include "Host/Host.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/CarLink.h"
#include "Records/CarService.h"
#include "Stats/CarStats.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

HistoryPlace::HistoryPlace(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setObjectName(QStringLiteral("HistoryPlace"));
    setAccessibleName(QStringLiteral("History"));
    // Set before the picker is built, which takes its first date from it.
    m_month = MonthWindow::containing(m_now(), m_zone);
    // The dialog is held as a function, so the exports only ask for a path; it gives back an empty
    // string when the owner cancels.
    m_askSavePath = [this](const QString& name) {
        return QFileDialog::getSaveFileName(
            this, QStringLiteral("Export as CSV"), QDir::home().filePath(name), QStringLiteral("CSV files (*.csv)"));
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The picker lines up with the cards, which keep a readable width in a wide window.
    auto* barBox = new QWidget(this);
    barBox->setMaximumWidth(Metrics::readableWidth + 2 * Metrics::gutter);
    barBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* bar = new QHBoxLayout(barBox);
    bar->setContentsMargins(Metrics::gutter, Metrics::unit * 2, Metrics::gutter, 0);
    m_picker = new QDateEdit(QDate(m_month.year, m_month.month, 1), this);
    m_picker->setDisplayFormat(QStringLiteral("MMMM yyyy"));
    m_picker->setAccessibleName(QStringLiteral("Month"));
    m_picker->setCurrentSection(QDateTimeEdit::MonthSection);
    Type::apply(m_picker, TypeToken::label);
    connect(m_picker, &QDateEdit::dateChanged, this, [this](QDate d) { setMonth(d.year(), d.month()); });
    bar->addWidget(m_picker);
    m_exportText = new QLabel(this);
    m_exportText->setTextFormat(Qt::PlainText);
    m_exportText->setWordWrap(true);
    Type::apply(m_exportText, TypeToken::label);
    bar->addWidget(m_exportText, 1);
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addWidget(barBox);
    column->addLayout(barRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName(QStringLiteral("History cards"));
    auto* content = new QWidget;
    // The cards hold their own margins; the tables and charts span the columns.
    m_cards = new ColumnsLayout(content);
    m_cards->setContentsMargins(0, 0, 0, Metrics::gutter);
    m_cards->setSpacing(0);
    m_cards->setColumns(Metrics::columnWidth + 2 * Metrics::gutter, 2);
    m_cards->setMaximumContentWidth(Metrics::readableWidth + 2 * Metrics::gutter);
    m_charging = new ChargingScreen(content);
    // The place's picker chooses the month of every card.
    m_charging->monthPicker()->hide();
    m_statement = new StatementCard(content);
    m_timeline = new TimelineCard(content);
    m_spend = new SpendCard(content);
    m_trends = new TrendsCard(content);
    m_drives = new DrivesCard(content);
    // The place scrolls as one page: its lists show every row and leave the wheel to it.
    Page::fitToRows(m_charging->table());
    Page::fitToRows(m_drives->list());
    Page::fitToRows(m_timeline->list());
    m_timeline->list()->setMinimumHeight(0);
    Page::leaveWheelToPage(content);
    m_cards->addCard(m_charging, ColumnsLayout::Span::wide);
    m_cards->addCard(m_trends, ColumnsLayout::Span::wide);
    m_cards->addCard(m_drives);
    // Trends and drives count as added cards, so the first card from addCard goes in at 1 + 2 = 3,
    // just above the statement, and the next at 4.
    m_addedCards = 2;
    m_cards->addCard(m_statement);
    m_cards->addCard(m_timeline);
    m_cards->addCard(m_spend);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    connect(m_charging, &ChargingScreen::exportRequested, this, &HistoryPlace::exportCharging);
    connect(m_statement, &StatementCard::exportRequested, this, &HistoryPlace::exportStatement);
    connect(m_charging, &ChargingScreen::homeSettingsRequested, this, &HistoryPlace::homeSettingsRequested);
    connect(m_charging, &ChargingScreen::useChargingPlaceRequested, this, &HistoryPlace::useChargingPlaceRequested);
    m_rowsLater.setSingleShot(true);
    m_rowsLater.setInterval(2000);
    connect(&m_rowsLater, &QTimer::timeout, this, &HistoryPlace::loadRows);

    // Passes the clock on and ends in setMonth, which fills the cards, so it has to follow their
    // construction.
    setClock(m_now, m_zone, m_locale);
    restyle();
}

// Can be called again with another host or with null. The old connections and a waiting row timer
// go first, so the former host can no longer trigger a reload. Without a host the client is
// emptied too, and the cards then show what is missing.
void HistoryPlace::setHost(Host* host, ServerClient client)
{
    QObject::disconnect(m_rowsWatch);
    QObject::disconnect(m_loadWatch);
    QObject::disconnect(m_unitsWatch);
    QObject::disconnect(m_homeWatch);
    m_rowsLater.stop();
    m_host = host;
    m_client = host ? std::move(client) : ServerClient {};
    if (host) {
        m_rowsWatch = connect(host, &Host::rowsAppended, this, [this] {
            // A running timer is not restarted, so a steady stream of rows cannot put the reload
            // off for ever. Rows arriving at 0, 0.5 and 1.9 seconds lead to one reload at 2
            // seconds.
            if (!m_rowsLater.isActive())
                m_rowsLater.start();
        });
        // loadRows shows nothing while the log is still being read, so this signal brings the rows
        // in once it is done.
        m_loadWatch = connect(&host->log(), &ReadingsLog::loaded, this, &HistoryPlace::loadRows);
    }
    loadRows();
    m_statement->setService(m_client.service);
    m_timeline->setService(m_client.service);
    if (m_client.service) {
        m_drives->setFetcher([service = m_client.service](Date from, Date to) { return service->drives(from, to); });
    } else {
        // A fetcher that fails is set rather than none: without one the card would emit
        // monthRequested, which is not connected here, and would go on saying that it is reading.
        m_drives->setFetcher([](Date, Date) -> QCoro::Task<LinkResult<std::vector<Drive>>> {
            co_return fail(QStringLiteral("No server is set, so the drives are missing."));
        });
    }
    if (host) {
        m_unitsWatch = connect(&host->connection(), &CarConnection::statsChanged, this, &HistoryPlace::followCar);
        m_homeWatch = connect(host, &Host::homeChanged, this, &HistoryPlace::followHome);
    }
    // The signals tell only of later changes, so the present state is read once by hand. The
    // reload follows because setting a fetcher does not ask for anything by itself.
    followCar();
    followHome();
    m_drives->reload();
    m_spend->setHost(host, m_client.service);
    refetchReceipts();
    emit hostChanged();
}

void HistoryPlace::followCar()
{
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // function. Without a host it is empty and the default units apply.
    const auto& stats = m_host ? m_host->connection().stats() : std::optional<CarStats>();
    const Units units = stats ? stats->units : Units::defaults();
    m_trends->setUnits(units);
    m_drives->setUnits(units);
    m_statement->setUnits(units);
    // Where the car charges now, unless at a fast charger, is the likely Home.
    const auto state = stats ? stats->charging.value() : std::nullopt;
    // An unknown location or charging state means no charging place, while an unknown fast-charger
    // reading counts as not being at one.
    m_charging->setChargingPlace(stats && stats->location.hasValue() && state && pluggedIn(*state)
        && !stats->fastCharger.value().value_or(false));
}

void HistoryPlace::followHome()
{
    // The sessions, their prices and the savings are worked out again for the new Home.
    m_charging->setHome(m_host && m_host->home());
}

void HistoryPlace::setRates(const OwnerRates& rates)
{
    // A rate the owner has not given stays empty instead of turning into zero. The statement card
    // takes the rates whole and does without this unpacking.
    const auto perGallon = rates.gasPrice ? std::optional(rates.gasPrice->perGallon()) : std::nullopt;
    const auto mpg = rates.consumption ? std::optional(rates.consumption->mpg()) : std::nullopt;
    m_charging->setRates(rates.homeRatePerKwh, perGallon, mpg, rates.currency);
    m_statement->setRates(rates);
}

void HistoryPlace::setClock(Clock now, QTimeZone zone, QString locale)
{
    m_now = std::move(now);
    m_zone = std::move(zone);
    m_locale = std::move(locale);
    const MonthWindow current = MonthWindow::containing(m_now(), m_zone);
    {
        // Lowering the maximum can change the picker's date, and its signal would call setMonth
        // before the cards have the new clock.
        const QSignalBlocker quiet(m_picker);
        // The last day of the current month, so later months cannot be picked: in February 2026 it
        // is 1 March less one day, 28 February.
        m_picker->setMaximumDate(QDate(current.year, current.month, 1).addMonths(1).addDays(-1));
    }
    m_charging->setClock(m_now(), m_zone, m_locale);
    m_statement->setLocale(m_locale);
    m_timeline->setClock(m_zone, m_locale);
    m_drives->setZone(m_zone, m_locale);
    m_spend->setClock(m_now, m_locale);
    // setMonth returns at once for the month already shown, so the window is blanked to let the
    // current month through with the new clock and zone.
    m_month = MonthWindow();
    setMonth(current.year, current.month);
}

void HistoryPlace::setOpenURL(std::function<void(const QUrl&)> openURL)
{
    m_spend->setOpenURL(std::move(openURL));
}

// The one way to change the month, for the picker and for code. The window is stored first, since
// the receipts fetched at the end take their start from it.
void HistoryPlace::setMonth(int year, int month)
{
    if (year == m_month.year && month == m_month.month)
        return;
    const Date now = m_now();
    m_month = MonthWindow::of(year, month, now, m_zone);
    {
        // Without the blocker, moving the picker to the first of the month would call back into
        // this function.
        const QSignalBlocker quiet(m_picker);
        m_picker->setDate(QDate(year, month, 1));
    }
    m_charging->setClock(now, m_zone, m_locale);
    m_charging->setMonth(year, month);
    m_statement->setMonth(m_month);
    m_timeline->setMonth(m_month);
    m_drives->setMonth(year, month);
    refetchReceipts();
    emit monthChanged(year, month);
}

void HistoryPlace::refresh()
{
    // Kept aside before the window is blanked, which makes setMonth run again for the same month.
    const int year = m_month.year, month = m_month.month;
    m_month = MonthWindow();
    setMonth(year, month);
    m_spend->checkTelemetry();
    // The drives card ignores a month it already holds, so setMonth alone would not fetch it
    // again.
    m_drives->reload();
    loadRows();
}

void HistoryPlace::showEvent(QShowEvent* event)
{
    // What failed before the car was set up (no token yet) or went stale while hidden.
    refresh();
    QWidget::showEvent(event);
}

void HistoryPlace::addCard(QWidget* card)
{
    card->setParent(m_scroll->widget());
    // After the charging card and the cards added before this one; above the statement.
    m_cards->insertCard(1 + m_addedCards++, card);
}

// The content is sized first, so that the card's position is up to date, also for one just added.
// y() is measured from the card's parent, so the card must sit directly on the scrolled content.
// The scroll bar limits the value to its range, so a card near the end may stop below the top.
void HistoryPlace::showCard(QWidget* card)
{
    m_scroll->widget()->adjustSize();
    m_scroll->ensureWidgetVisible(card, 0, 0);
    // A card taller than the view shows from its top.
    m_scroll->verticalScrollBar()->setValue(card->y());
}

QString HistoryPlace::exportText() const
{
    return m_exportText->text();
}

// Without a host this goes on with no rows, which empties the cards; while the log is loading they
// are cleared instead and rowsChanged is not emitted.
void HistoryPlace::loadRows()
{
    // The cards say they are reading the log until its file is read.
    if (m_host && m_host->log().isLoading()) {
        m_rows = LogRows();
        m_charging->clearRows();
        m_trends->clearRows();
        return;
    }
    // A copy shares the log's rows, which the workers read while the log takes new ones.
    m_rows = m_host ? m_host->log().rows() : LogRows();
    showRows();
}

void HistoryPlace::showRows()
{
    m_charging->setRows(m_rows);
    // The trends end today, whichever month the picker shows.
    m_trends->setClock(m_now(), m_zone, m_locale);
    m_trends->setRows(m_rows);
    emit rowsChanged();
}

// Renewing the token cancels the fetch for the former month, so its receipts cannot land in this
// one. With no server the card gets an empty list and the reason; otherwise its old receipts are
// cleared until the answer comes.
void HistoryPlace::refetchReceipts()
{
    const CancellationToken cancel = m_receipts.restart();
    if (!m_client.link) {
        m_charging->setReceipts({}, QStringLiteral("No server is set, so fast-charging receipts are missing."));
        return;
    }
    m_charging->clearReceipts();
    // The savings look back from the month's end, which can reach into the month before.
    fetchReceipts(QPointer<HistoryPlace>(this), m_client.link, std::min(m_month.savingsSince, m_month.start), cancel);
}

// Holds the link by shared pointer, so it outlives the wait even if the host is replaced, but the
// place only weakly, so closing it is not held up.
QCoro::Task<void> HistoryPlace::fetchReceipts(
    QPointer<HistoryPlace> self, std::shared_ptr<CarLink> link, Date since, CancellationToken cancel)
{
    auto receipts = co_await link->chargingHistory(since, cancel);
    // Checked after the wait and before self is used, since the place may be gone or on another
    // month by then.
    if (!self || cancel.isCancelled())
        co_return;
    if (receipts)
        self->m_charging->setReceipts(std::move(*receipts));
    else
        self->m_charging->setReceipts({}, receipts.error().message());
}

// A cancelled dialog leaves the former message standing. Otherwise the bar shows where the file
// went or, on failure, the error's own sentence.
void HistoryPlace::exportCharging()
{
    const QString path = m_askSavePath(QStringLiteral("charging-%1.csv").arg(m_month.label));
    if (path.isEmpty())
        return;
    const Result<Done> written = m_charging->exportCsv(path);
    showExport(written ? QStringLiteral("Saved the sessions to %1.").arg(path) : written.error().message);
}

void HistoryPlace::exportStatement()
{
    const QString path = m_askSavePath(QStringLiteral("statement-%1.csv").arg(m_month.label));
    if (path.isEmpty())
        return;
    const Result<Done> written = m_statement->exportCsv(path);
    showExport(written ? QStringLiteral("Saved the statement to %1.").arg(path) : written.error().message);
}

void HistoryPlace::showExport(const QString& text)
{
    m_exportText->setText(text);
    // Assistive tools are given the same sentence as the one on screen.
    m_exportText->setAccessibleName(text);
}

bool HistoryPlace::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void HistoryPlace::restyle()
{
    Theme::applyToQtPalette(this);
    setAutoFillBackground(true);
    // The content and the viewport are widgets of their own and are told separately to paint their
    // background.
    m_scroll->widget()->setAutoFillBackground(true);
    m_scroll->viewport()->setAutoFillBackground(true);
}

Host* HistoryPlace::host() const
{
    return m_host;
}
