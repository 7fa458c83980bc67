// Appends rows to a readings file until it is killed, and prints the time of each row
// on its own line once append() has returned: what the kill-loop test holds it to.
//
//   readings-appender FILE
#include "ReadingsLog/ReadingsLog.h"

#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {
LogRow reading(double at)
{
    LogRow row { Date { at } };
    row.soc = 40 + static_cast<int>(at) % 50;
    row.rangeMi = 120.5 + static_cast<int>(at) % 90;
    row.chargeLimit = 80;
    row.charging = QStringLiteral("Charging");
    row.energyAddedKwh = 12.25;
    row.chargerPowerKw = 7.2;
    row.fast = false;
    row.odometerMi = 12000 + at / 1000;
    row.version = QStringLiteral("2026.44.25.3");
    row.atHome = true;
    return row;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: readings-appender FILE\n", stderr);
        return 2;
    }
    // A fixed clock far from the rows' times: nothing is ever pruned.
    ReadingsLog log(QString::fromLocal8Bit(argv[1]), [] { return Date { 800000000.0 }; });
    log.waitUntilLoaded();
    double at = log.lastAt() ? log.lastAt()->secondsSinceReference + 1 : 700000000.0;
    for (int batch = 0;; ++batch) {
        // One, two or three rows at a time: single and multi-line writes.
        std::vector<LogRow> rows;
        for (int i = 0; i <= batch % 3; ++i)
            rows.push_back(reading(at++));
        log.append(rows);
        for (const LogRow& row : rows)
            std::printf("%.0f\n", row.at.secondsSinceReference);
        std::fflush(stdout);
        ::usleep(100);
    }
}
