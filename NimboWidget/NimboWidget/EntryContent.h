#pragma once

#include "Entry.h"
#include "NimboWidget.h"

#include "Foundation/Mood.h"

#include <QLocale>
#include <QString>

#include <vector>

namespace NimboWidget {

// One line of the medium widget's detail column.
struct DetailLine {
    enum class Kind {
        title, // the car's name
        quiet, // "Locked"
        accent, // "Unlocked"
        plain, // range, "No reading yet", "Read 5 minutes ago"
    };
    Kind kind = Kind::plain;
    QString text;
    friend bool operator==(const DetailLine&, const DetailLine&) = default;
};

// What one entry shows, as data: the view only lays it out and draws it.
struct EntryContent {
    double ringLevel = 0; // 0...1 for a sane snapshot
    Mood ringMood = Mood::asleep;
    QString batteryNumber; // "83", or "—" when unknown
    QString moodLine; // "PARKED", "NEEDS YOU"
    bool moodLineIsAlert = false;
    std::vector<DetailLine> details; // medium family only
    friend bool operator==(const EntryContent&, const EntryContent&) = default;
};

// The content of `entry` for `family`, with the reading's age told relative to `now`.
EntryContent content(const Entry& entry, Family family, Date now, const QLocale& locale = QLocale());

} // namespace NimboWidget
