#include "TimelineCard.h"

#include "Design/Metrics.h"
#include "Design/Theme.h"
#include "Design/Type.h"
#include "History/Money.h"
#include "Records/CarService.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

std::vector<TimelineCard::Entry> TimelineCard::merge(
    const std::vector<NimboEvent>& events, const std::vector<Unobserved>& unobserved)
{
    std::vector<Entry> out;
    out.reserve(events.size() + unobserved.size());
    for (const Unobserved& u : unobserved)
        out.push_back({ Date::fromUnixMillis(u.from_at), Date::fromUnixMillis(u.to_at), QStringLiteral("Not observed"),
            QStringLiteral("The car moved %1 mi while the server was not watching.")
                .arg(QString::number(u.miles, 'f', 1)),
            true });
    for (const NimboEvent& e : events)
        out.push_back({ Date::fromUnixMillis(e.at), std::nullopt, e.title, e.detail, false });
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
    return out;
}

TimelineCard::TimelineCard(QWidget* parent)
    : QWidget(parent)
    , m_locale(Money::userLocale())
{
    setAccessibleName(QStringLiteral("What happened"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter);
    column->setSpacing(Metrics::unit * 2);
    auto* title = new QLabel(QStringLiteral("What happened"), this);
    title->setTextFormat(Qt::PlainText);
    Type::apply(title, TypeToken::button);
    column->addWidget(title);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    Type::apply(m_status, TypeToken::body);
    column->addWidget(m_status);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Events and unobserved stretches"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(true);
    m_list->setMinimumHeight(160);
    m_list->setFrameShape(QFrame::NoFrame);
    Type::apply(m_list, TypeToken::readout);
    column->addWidget(m_list, 1);
    display({}, QStringLiteral("Choose a month to see what happened."));
    restyle();
}

void TimelineCard::setService(std::shared_ptr<CarService> service)
{
    m_service = std::move(service);
    refetch();
}

void TimelineCard::setMonth(const MonthWindow& month)
{
    m_month = month;
    refetch();
}

void TimelineCard::setClock(QTimeZone zone, QString locale)
{
    m_zone = std::move(zone);
    m_locale = std::move(locale);
    display(std::move(m_entries), m_status->text());
}

void TimelineCard::refetch()
{
    const CancellationToken cancel = m_fetch.restart();
    if (!m_month)
        return;
    if (!m_service)
        return display({}, QStringLiteral("No server is set, so there is no event log to show."));
    m_status->setText(QStringLiteral("Reading what the server recorded…"));
    m_status->show();
    fetch(QPointer<TimelineCard>(this), m_service, *m_month, cancel);
}

QCoro::Task<void> TimelineCard::fetch(QPointer<TimelineCard> self, std::shared_ptr<CarService> service,
    MonthWindow month, CancellationToken cancel)
{
    if (!(month.start < month.until)) {
        self->display({}, QStringLiteral("This month has not begun."));
        co_return;
    }
    auto events = co_await service->events(month.start, month.until, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    if (!events) {
        self->display({}, events.error().message());
        co_return;
    }
    auto unobserved = co_await service->unobserved(month.start, month.until, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    if (!unobserved) {
        self->display({}, unobserved.error().message());
        co_return;
    }
    std::vector<Entry> entries = merge(*events, *unobserved);
    const QString status = entries.empty() ? QStringLiteral("The server recorded nothing this month.") : QString();
    self->display(std::move(entries), status);
}

QString TimelineCard::text(const Entry& e) const
{
    const QLocale locale(m_locale);
    const auto local = [this](Date d) {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(d.unixMillis())), m_zone);
    };
    QString when = locale.toString(local(e.at), QStringLiteral("d MMM HH:mm"));
    if (e.until) {
        const QDateTime end = local(*e.until);
        when += QStringLiteral(" to ")
            + locale.toString(end, end.date() == local(e.at).date() ? QStringLiteral("HH:mm") : QStringLiteral("d MMM HH:mm"));
    }
    QString line = when + QStringLiteral("  ") + e.title;
    if (!e.detail.isEmpty())
        line += QStringLiteral(": ") + e.detail;
    return line;
}

void TimelineCard::display(std::vector<Entry> entries, QString problem)
{
    m_entries = std::move(entries);
    m_status->setText(problem);
    m_status->setVisible(!problem.isEmpty());
    m_list->clear();
    const PaletteColors& c = Theme::of(this).c();
    for (const Entry& e : m_entries) {
        auto* item = new QListWidgetItem(text(e), m_list);
        if (e.unobserved)
            item->setForeground(c.accent);
    }
    m_list->setVisible(!m_entries.empty());
    emit computed();
}

QString TimelineCard::statusText() const
{
    return m_status->isHidden() ? QString() : m_status->text();
}

bool TimelineCard::event(QEvent* event)
{
    if (event->type() == Theme::changeEventType())
        restyle();
    return QWidget::event(event);
}

void TimelineCard::restyle()
{
    Theme::applyToQtPalette(this);
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, Theme::of(this).c().textMuted);
    m_status->setPalette(muted);
    const PaletteColors& c = Theme::of(this).c();
    for (int i = 0; i < m_list->count(); ++i)
        if (m_entries.size() > size_t(i) && m_entries[size_t(i)].unobserved)
            m_list->item(i)->setForeground(c.accent);
}
