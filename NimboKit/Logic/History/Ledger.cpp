#include "Ledger.h"

#include "History/Receipt.h"

#include <algorithm>
#include <cmath>

namespace {

struct ChargingStates {
    SharedText disconnected { QStringLiteral("Disconnected") };
    SharedText pluggedIn[5] { QStringLiteral("Charging"), QStringLiteral("Starting"), QStringLiteral("Complete"),
        QStringLiteral("Stopped"), QStringLiteral("NoPower") };

    bool isPluggedIn(SharedText state) const
    {
        return std::find(std::begin(pluggedIn), std::end(pluggedIn), state) != std::end(pluggedIn);
    }
};

const ChargingStates& states()
{
    static const ChargingStates instance;
    return instance;
}

class SessionFinder {
public:
    void take(const LogRow& row)
    {
        if (!row.charging)
            return;
        if (row.energyAddedKwh && states().isPluggedIn(row.charging)) {
            const double e = *row.energyAddedKwh;
            // The car's energy counter went back: a new charge began.
            if (m_current && m_current->kwh > e + 0.05)
                close();
            if (!m_current) {
                m_current = ChargeSession { row.at, row.at, e, row.soc, row.soc, row.fast.value_or(false), row.atHome,
                    row.chargerPowerKw, true };
            } else {
                ChargeSession& s = *m_current;
                s.end = row.at;
                s.kwh = std::max(s.kwh, e);
                if (row.soc)
                    s.endSoc = *row.soc;
                s.fast = s.fast || row.fast.value_or(false);
                if (!s.atHome)
                    s.atHome = row.atHome;
                if (row.chargerPowerKw)
                    s.peakKw = std::max(*row.chargerPowerKw, s.peakKw.value_or(0));
            }
        } else if (row.charging == states().disconnected) {
            close();
        }
    }

    std::vector<ChargeSession> finish(const LogRow* newest)
    {
        close();
        for (std::size_t i = 0; i + 1 < m_sessions.size(); ++i)
            m_sessions[i].open = false;
        if (!m_sessions.empty() && newest && (!newest->charging || newest->charging == states().disconnected))
            m_sessions.back().open = false;
        return std::move(m_sessions);
    }

private:
    void close()
    {
        if (m_current && m_current->kwh > 0)
            m_sessions.push_back(*m_current);
        m_current.reset();
    }

    std::optional<ChargeSession> m_current;
    std::vector<ChargeSession> m_sessions;
};

// A receipt belongs to a fast session that it started within 30 minutes of, or during.
bool matches(Date receiptStart, const ChargeSession& session)
{
    return session.fast
        && (std::fabs(receiptStart - session.start) < 1800
            || (session.start <= receiptStart && receiptStart <= session.end));
}

} // namespace

std::vector<ChargeSession> Ledger::sessions(const LogRows& rows)
{
    SessionFinder finder;
    for (const LogRow& row : rows)
        finder.take(row);
    // The first of the rows that share the latest time.
    const LogRow* newest = rows.empty() ? nullptr : &*rows.lowerBound(rows.back().at);
    return finder.finish(newest);
}

std::vector<PricedSession> Ledger::price(std::span<const ChargeSession> sessions, std::optional<double> homeRate,
    std::span<const SuperchargerSession> superchargers, const QString& currency)
{
    std::vector<std::optional<Date>> starts;
    starts.reserve(superchargers.size());
    for (const auto& receipt : superchargers)
        starts.push_back(Receipt::start(receipt));

    std::vector<PricedSession> out;
    out.reserve(sessions.size());
    for (const ChargeSession& session : sessions) {
        const auto price = [&] {
            if (session.fast) {
                for (std::size_t i = 0; i < superchargers.size(); ++i) {
                    if (starts[i] && matches(*starts[i], session)) {
                        const auto& receipt = superchargers[i];
                        return SessionPrice::supercharger(
                            Receipt::totalDue(receipt), Receipt::currency(receipt), receipt.siteLocationName);
                    }
                }
                return SessionPrice::unpriced(QStringLiteral("No Supercharger receipt yet"));
            }
            if (!session.atHome)
                return SessionPrice::unpriced(QStringLiteral("Set home in Settings to price this"));
            if (!*session.atHome)
                return SessionPrice::unpriced(QStringLiteral("Away from home: price unknown"));
            if (!homeRate)
                return SessionPrice::unpriced(QStringLiteral("Add your home rate in Settings"));
            return SessionPrice::home(session.kwh * *homeRate, *homeRate, currency);
        }();
        out.push_back(PricedSession { session, price });
    }
    return out;
}

std::vector<SuperchargerSession> Ledger::unmatched(
    std::span<const SuperchargerSession> superchargers, std::span<const ChargeSession> sessions)
{
    std::vector<SuperchargerSession> out;
    for (const auto& receipt : superchargers) {
        const auto start = Receipt::start(receipt);
        const bool matched = start && std::any_of(sessions.begin(), sessions.end(), [&](const ChargeSession& s) {
            return matches(*start, s);
        });
        if (!matched)
            out.push_back(receipt);
    }
    return out;
}
