#pragma once

#include "Foundation/Date.h"
#include "History/SoftwareHistory.h"
#include "History/Trends.h"
#include "ReadingsLog/LogRows.h"

#include <QTimeZone>

#include <array>
#include <optional>
#include <vector>

// The trends of one period as the History screen shows them, from the kit's trend
// functions over the readings log. Pure: runs on a worker thread.
struct TrendsPeriod {
    struct Input {
        LogRows rows;
        int days = 30;
        Date now;
        QTimeZone zone = QTimeZone::utc();
    };

    // The periods an owner can choose, in days.
    static constexpr std::array<int, 4> periods { 7, 30, 90, 365 };

    int days = 30;
    // The start of the period's first day and of today, in the owner's time zone.
    Date firstDay;
    Date lastDay;
    std::vector<Trends::TirePoint> tires;
    // Each day's tyre alert, beside `tires`: which wheel was markedly low that day.
    std::vector<std::optional<Trends::TireAlert>> alerts;
    // The newest day's alert, the one `nimbo trends` reports.
    std::optional<Trends::TireAlert> alert;
    std::vector<Trends::RangePoint> range;
    // Every version in the log, not only the period's.
    std::vector<SoftwareHistory::Installed> software;

    static TrendsPeriod compute(const Input& in);
};
