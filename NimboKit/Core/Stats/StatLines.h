#pragma once

#include "Stats/CarStats.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

// Where a statistic sits on the car's screen.
enum class StatGroup { battery, climate, access, tyres, drive, software };

// One statistic as text: its value in the owner's units with where and when it came
// from, or the reason it is missing.
struct StatLine {
    const char* key = ""; // the record's field name: "battery", "insideC", ...
    QString label; // "Battery", "Inside"
    StatGroup group = StatGroup::battery;
    QString value; // empty when unavailable
    std::optional<Date> fetchedAt;
    std::optional<StatSource> source;
    std::optional<Unavailable> reason;

    bool available() const { return !reason.has_value(); }
    // The reason's sentence, naming the car-maker field when the sentence does not.
    QString reasonText() const;
};

namespace StatLines {
// The 26 statistics in record order.
std::vector<StatLine> of(const CarStats& stats, const QLocale& locale = QLocale());
// "Battery and charging", "Climate", "Doors, windows and locks", "Tyres", "Location and drive", "Software".
QString title(StatGroup group);
} // namespace StatLines
