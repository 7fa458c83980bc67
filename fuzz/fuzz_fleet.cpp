// The vehicle-data decoder turns any tree into statistics, never an error. Its output
// feeds `nimbo decode --json` and the widget, so it must also always be writable.
#include "FuzzCheck.h"
#include "Stats/CarStats.h"
#include "Stats/CarStatsJSON.h"
#include "Stats/FleetDecoder.h"
#include "Foundation/JSONTree.h"

#include <QLocale>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    auto tree = JSONTree::decode(bytesOf(data, size));
    if (!tree)
        return 0;
    static const QLocale locales[]
        = { QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany) };
    const Date readAt = Date::fromUnixSeconds(1765879200);
    for (const QLocale& locale : locales) {
        const CarStats stats = FleetDecoder::decode(*tree, readAt, StatSource::vehicleData, locale);
        for (CarState state : { CarState::online, CarState::asleep })
            FUZZ_CHECK(CarStatsJSON::encode(stats, state).encode().ok());
    }
    return 0;
}
