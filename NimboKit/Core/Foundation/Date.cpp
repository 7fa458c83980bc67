#include "Date.h"

#include <chrono>

Date systemNow()
{
    using namespace std::chrono;
    const auto since1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    return Date::fromUnixSeconds(static_cast<double>(since1970.count()) / 1e6);
}
