// Guardian alerts and the API spend they watch.
#include "SimulatedAccount.h"

#include "AccountSupport.h"

#include <QDateTime>

#include <algorithm>

using namespace SimAccount;

void SimulatedAccount::raise(GuardianAlert alert)
{
    if (m_alerts.count(alert.key))
        return;
    const QString key = alert.key;
    m_alerts.emplace(key, alert);
    push("alert", "alert", Json::encodeValue(alert));
    pushState();
}

void SimulatedAccount::checkAlerts()
{
    if (!m_selected)
        return;
    const SimulatedCar& car = m_cars[*m_selected];
    const QString unlockedKey = QStringLiteral("unlocked:") + car.vin();
    if (car.unlockedFor() >= unlockedAlertSeconds) {
        raise({ QStringLiteral("unlocked"), unlockedKey, QStringLiteral("%1 is unlocked").arg(car.name()),
            QStringLiteral("%1 has been unlocked for %2 minutes.")
                .arg(car.name())
                .arg(std::floor(car.unlockedFor() / 60)),
            AlertAction { QStringLiteral("Lock"), QStringLiteral("door_lock"), std::nullopt }, true });
    } else if (m_alerts.erase(unlockedKey)) {
        pushState();
    }
    const QString lowKey = QStringLiteral("battery_low:") + car.vin();
    if (car.soc() < 20 && !car.charging())
        raise({ QStringLiteral("battery_low"), lowKey, QStringLiteral("%1 is low on charge").arg(car.name()),
            QStringLiteral("%1% left, about %2 mi.").arg(std::round(car.soc())).arg(std::round(car.rangeMi())),
            std::nullopt, false });
    else
        m_alerts.erase(lowKey);
    if (spendUsd() / monthlyCreditUsd >= spendAlertLevel)
        raise({ QStringLiteral("spend"), QStringLiteral("spend:0.8"),
            QStringLiteral("API spend passed 80% of the credit"),
            QStringLiteral("Nimbo has used $%1 of this month's $%2 credit.")
                .arg(spendUsd(), 0, 'f', 2)
                .arg(monthlyCreditUsd),
            AlertAction { QStringLiteral("Review billing"), std::nullopt, QStringLiteral("billing") }, false });
    if (auto staged = car.stagedVersion())
        raise({ QStringLiteral("software"), QStringLiteral("software:") + *staged,
            QStringLiteral("Software %1 is ready").arg(*staged),
            QStringLiteral("%1 can install it the next time it is parked.").arg(car.name()),
            AlertAction { QStringLiteral("Release notes"), std::nullopt, QStringLiteral("release-notes") }, false });
}

double SimulatedAccount::spendUsd() const
{
    return round2(round2(m_reads * readUsd) + round2(m_wakes * wakeUsd) + round2(m_sentCommands * commandUsd));
}

SpendView SimulatedAccount::spend() const
{
    SpendView s;
    const double reads = round2(m_reads * readUsd);
    const double wakes = round2(m_wakes * wakeUsd);
    const double sent = round2(m_sentCommands * commandUsd);
    s.usd = spendUsd();
    s.creditUsedFraction = round2(s.usd / monthlyCreditUsd);
    s.alertLevel = spendAlertLevel;
    s.byKind = { { QStringLiteral("vehicle_data"), { m_reads, reads } },
        { QStringLiteral("wakes"), { m_wakes, wakes } }, { QStringLiteral("commands"), { m_sentCommands, sent } } };
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(m_now)), Qt::UTC);
    const double dayFraction = now.date().day() - 1 + now.time().msecsSinceStartOfDay() / 86400000.0;
    s.projectedUsd = round2(s.usd / std::max(1.0, dayFraction) * now.date().daysInMonth());
    s.wakesToday = Json::Integer { m_wakesToday };
    s.wakesThisMonth = Json::Integer { static_cast<std::int64_t>(m_wakes) };
    s.wakeCaps = WakeCaps { Json::Integer { 15 }, Json::Integer { 300 } };
    return s;
}

ApiReply SimulatedAccount::preflight() const
{
    PreflightResult result;
    result.projectedMonthUsd = round2(spend().projectedUsd + telemetryMonthUsd);
    if (!m_paymentMethodAdded)
        result.blockers.push_back({ QStringLiteral("no_payment_method"),
            QStringLiteral("Telemetry is billed past the monthly credit: add a payment method on the car maker's "
                           "billing page first.") });
    if (result.projectedMonthUsd > m_limitUsd)
        result.blockers.push_back({ QStringLiteral("over_limit"),
            QStringLiteral("Telemetry would bring this month to about $%1, above the $%2 limit.")
                .arg(result.projectedMonthUsd, 0, 'f', 2)
                .arg(m_limitUsd, 0, 'f', 2) });
    result.ok = result.blockers.empty();
    result.headroomUsd = round2(m_limitUsd - result.projectedMonthUsd);
    return ApiReply::json(result);
}

ApiReply SimulatedAccount::setBilling(const ApiRequest& request)
{
    auto billing = body<BillingBody>(request);
    if (!billing)
        return badRequest(billing.error().message);
    if (billing->limitUsd < 0 || billing->limitUsd > 100000)
        return badRequest(QStringLiteral("\"limitUsd\" must be from 0 to 100000."));
    m_paymentMethodAdded = billing->paymentMethodAdded;
    m_limitUsd = billing->limitUsd;
    return okReply();
}
