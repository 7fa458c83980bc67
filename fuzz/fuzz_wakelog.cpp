// The stored log of wake-ups ("wakeLog" in the app's settings). Whatever loads must store
// unchanged, and the budget must free up when the limiter says it does.
#include "CarConnection/WakeLimiter.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    auto decoded = Json::decode<WakeLimiter>(bytesOf(data, size));
    if (!decoded)
        return 0;
    WakeLimiter limiter = std::move(decoded).value();
    auto written = Json::encode(limiter);
    FUZZ_CHECK(written.ok());
    auto again = Json::decode<WakeLimiter>(*written);
    FUZZ_CHECK(again.ok() && *again == limiter);

    // "Now" at each logged wake and just after it, when no later wake is logged yet. Only
    // for dates within some 30,000 years, where a millisecond is still a float step apart.
    const bool plausible = std::all_of(limiter.log.begin(), limiter.log.end(),
        [](const WakeLimiter::Entry& e) { return std::fabs(e.at.secondsSinceReference) < 1e12; });
    for (const WakeLimiter::Entry& entry : plausible ? limiter.log : std::vector<WakeLimiter::Entry> {}) {
        for (Date now : { entry.at, entry.at + 1 }) {
            const bool anyLater = std::any_of(
                limiter.log.begin(), limiter.log.end(), [now](const WakeLimiter::Entry& e) { return e.at > now; });
            const std::optional<Date> next = limiter.nextAllowed(now);
            if (!next || anyLater)
                continue;
            FUZZ_CHECK(*next > now);
            // A millisecond of slack: the instant itself is a sum of floating-point seconds.
            FUZZ_CHECK(!limiter.nextAllowed(*next + 0.001));
        }
    }
    WakeLimiter after = limiter;
    const Date now = limiter.log.empty() ? Date::fromUnixSeconds(1765879200) : limiter.log.back().at;
    after.record(WakeLimiter::Origin::user, now);
    FUZZ_CHECK(after.count(now) >= 1);
    return 0;
}
