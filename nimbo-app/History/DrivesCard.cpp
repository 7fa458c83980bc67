/*
 * Shows one month's drives as a list, or a single sentence in the list's place while they load,
 * when there are none or after a failure. A request clears the list and then either runs the
 * fetcher or emits a signal; both ways are answered through setDrives or setProblem. Drives go to
 * a worker that sorts them and reads their routes, then come back to the card's thread. A
 * cancellation token, renewed by each request and answer, keeps a late result from replacing a
 * newer one.
 */
#include "DrivesCard.h"

#include "Design/Metrics.h"
#include "Design/Readout.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "DriveDelegate.h"
#include "History/Money.h"
#include "Workers.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

DrivesCard::DrivesCard(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setAccessibleName(QStringLiteral("Drives"));
    m_units = Units::defaults();
    const QDate today = QDate::currentDate();
    m_year = today.year();
    m_month = today.month();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    column->setSpacing(Metrics::unit * 2);
    m_heading = new Readout(QString(), this);
    column->addWidget(m_heading);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Type::apply(m_status, TypeToken::label);
    column->addWidget(m_status);

    m_model = new DrivesModel(this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new DriveDelegate(m_list));
    m_list->setAccessibleName(QStringLiteral("Drives of the month"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(m_list, 1);

    // These calls reach into the heading, the status label, the list and the layout, so they come
    // after those are built.
    restyle();
    showMonth(m_year, m_month);
    showSentence(QString(), false);
}

void DrivesCard::setFetcher(Fetcher fetcher)
{
    m_fetcher = std::move(fetcher);
}

void DrivesCard::setUnits(const Units& units)
{
    if (units == m_units)
        return;
    m_units = units;
    // This copies the entries, because the model replaces its own vector. Their routes are already
    // read, so new units need neither a fetch nor the worker.
    auto drives = m_model->drives();
    m_model->setDrives(std::move(drives), m_units, m_zone, m_locale);
}

void DrivesCard::setZone(QTimeZone zone, QString locale)
{
    m_zone = std::move(zone);
    m_locale = QLocale(locale);
    showMonth(m_year, m_month);
    // The month's bounds moved with the zone.
    if (m_requested)
        request();
}

// The end is the start of the next month, so neighbouring months share one instant: December 2026
// runs from 1 December 2026 to 1 January 2027. Both ends are worked out in the zone, so a clock
// change is counted: March 2026 in Berlin lasts 743 hours, not 744.
std::pair<Date, Date> DrivesCard::monthBounds(int year, int month, const QTimeZone& zone)
{
    const QDate first(year, month, 1);
    const auto start = [&](QDate d) { return Date::fromUnixMillis(double(d.startOfDay(zone).toMSecsSinceEpoch())); };
    return { start(first), start(first.addMonths(1)) };
}

void DrivesCard::setMonth(int year, int month)
{
    // The shown month is skipped only if it was already asked for and did not fail, so choosing it
    // again after a failure tries again.
    if (!QDate(year, month, 1).isValid() || (year == m_year && month == m_month && m_requested && !m_problem))
        return;
    showMonth(year, month);
    request();
}

void DrivesCard::reload()
{
    request();
}

void DrivesCard::request()
{
    // Renewing the token first makes an earlier fetch or worker result stale. The state and the
    // loading sentence are set before the fetch or the signal, so an answer that comes at once is
    // not overwritten by them.
    const CancellationToken newest = m_latest.restart();
    m_requested = true;
    m_ready = false;
    m_model->setDrives({}, m_units, m_zone, m_locale);
    showSentence(QStringLiteral("Reading the drives\u2026"), false);
    const auto [from, to] = monthBounds(m_year, m_month, m_zone);
    if (m_fetcher)
        fetch(QPointer<DrivesCard>(this), m_fetcher, newest, m_year, m_month, from, to);
    else
        emit monthRequested(m_year, m_month, from, to);
}

// Static and given its arguments by value, because the coroutine can outlive the card and the
// caller's variables. The QPointer turns null when the card is destroyed, and the copied fetcher
// lives as long as the wait.
QCoro::Task<void> DrivesCard::fetch(
    QPointer<DrivesCard> self, Fetcher fetcher, CancellationToken newest, int year, int month, Date from, Date to)
{
    LinkResult<std::vector<Drive>> drives = co_await fetcher(from, to);
    // The card is gone, or the owner has moved on to another month.
    if (!self || newest.isCancelled())
        co_return;
    // A fetch that ended as cancelled is dropped without a sentence, since it is no failure to
    // tell the owner about.
    if (drives)
        self->setDrives(year, month, std::move(*drives));
    else if (!drives.error().isCancelled())
        self->setProblem(year, month, drives.error().message());
}

// Takes an answer from the fetcher or from outside, and moves the card to that answer's month. The
// token is renewed here as well, so of two answers in a row only the later one's worker result is
// shown.
void DrivesCard::setDrives(int year, int month, std::vector<Drive> drives)
{
    if (!QDate(year, month, 1).isValid())
        return;
    showMonth(year, month);
    const CancellationToken newest = m_latest.restart();
    m_requested = true;
    m_ready = false;
    m_model->setDrives({}, m_units, m_zone, m_locale);
    showSentence(QStringLiteral("Reading the drives\u2026"), false);
    // Passing the card to then() runs the second step on the card's thread, where widgets may be
    // touched, and drops it if the card is gone.
    QtConcurrent::run(Workers::pool(), [drives = std::move(drives)]() mutable {
        return DrivesModel::entries(std::move(drives));
    }).then(this, [this, newest](std::vector<DrivesModel::Entry> entries) {
        if (newest.isCancelled())
            return;
        // Read before the entries are moved into the model, after which the vector no longer
        // tells.
        const bool none = entries.empty();
        m_model->setDrives(std::move(entries), m_units, m_zone, m_locale);
        if (none)
            showSentence(QStringLiteral("No drives in %1.")
                             .arg(m_locale.toString(QDate(m_year, m_month, 1), QStringLiteral("MMMM yyyy"))),
                false);
        else
            showSentence(QString(), false);
        m_ready = true;
        settle();
        emit ready();
    });
}

void DrivesCard::setProblem(int year, int month, QString sentence)
{
    if (!QDate(year, month, 1).isValid())
        return;
    showMonth(year, month);
    // Drops a worker result still on its way, which would otherwise replace the sentence with a
    // list.
    m_latest.restart();
    m_requested = true;
    m_model->setDrives({}, m_units, m_zone, m_locale);
    showSentence(sentence, true);
    m_ready = true;
    settle();
    emit ready();
}

void DrivesCard::showMonth(int year, int month)
{
    m_year = year;
    m_month = month;
    m_heading->setText(
        QStringLiteral("Drives in %1").arg(m_locale.toString(QDate(year, month, 1), QStringLiteral("MMMM yyyy"))));
}

// The sentence and the list take turns: an empty text shows the list, any other hides it. The
// problem flag colours the sentence in restyle and lets setMonth ask for the same month again.
void DrivesCard::showSentence(const QString& text, bool problem)
{
    m_problem = problem;
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    m_list->setVisible(text.isEmpty());
    // Without the list the sentence takes its room, so it stays under the heading.
    static_cast<QBoxLayout*>(layout())->setStretchFactor(m_status, text.isEmpty() ? 0 : 1);
    restyle();
}

void DrivesCard::settle()
{
    // Laid out now, so that whoever waits for ready() can grab the card as it looks.
    layout()->activate();
    // The view may put off laying out its rows, so it is made to do it before ready() goes out.
    m_list->doItemsLayout();
}

QString DrivesCard::statusText() const
{
    return m_status->text();
}

bool DrivesCard::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void DrivesCard::restyle()
{
    const PaletteColors& c = Theme::of(this).c();
    // Comes before palette() is read below, so that the sentence's tone builds on the new theme's
    // colours.
    Theme::applyToQtPalette(this);
    setAutoFillBackground(true);
    // A failure is the owner's to act on; loading and empty are only news.
    QPalette tone = palette();
    tone.setColor(QPalette::WindowText, m_problem ? c.accent : c.textMuted);
    m_status->setPalette(tone);
    m_list->viewport()->update();
}
