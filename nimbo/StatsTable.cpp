/*
 * Lays the statistics out in three columns: key, age and value. All rows are gathered first,
 * because a column's width is known only once its longest cell has been seen; a second pass pads
 * and prints them.
 */
#include "StatsTable.h"

#include "Foundation/TerminalText.h"
#include "Stats/Age.h"
#include "Stats/StatLines.h"

#include <array>
#include <vector>

void printStatsTable(QTextStream& out, const CarStats& s, Date ageAt, const QLocale& locale)
{
    std::vector<std::array<QString, 3>> rows;
    for (const StatLine& line : StatLines::of(s, locale)) {
        // `fetchedAt` is dereferenced only for an available line; the others show a dash and their
        // reason.
        if (line.available())
            rows.push_back({ QString::fromLatin1(line.key), Age::text(*line.fetchedAt, ageAt), line.value });
        else
            rows.push_back({ QString::fromLatin1(line.key), QStringLiteral("\u2014"), line.reasonText() });
    }
    qsizetype nameWidth = 0;
    qsizetype ageWidth = 0;
    for (const auto& r : rows) {
        nameWidth = std::max(nameWidth, r[0].size());
        ageWidth = std::max(ageWidth, r[1].size());
    }
    // Two spaces part the columns: a longest key of 8 characters makes the first one 10 wide.
    for (const auto& r : rows)
        out << r[0].leftJustified(nameWidth + 2) << r[1].leftJustified(ageWidth + 2) << TerminalText::escaped(r[2])
            << '\n';
}
