#pragma once

#include "Foundation/Cancellation.h"

// Only the newest answer is shown: a card's one piece of work at a time (a server fetch,
// or a month worked out off the main thread), and starting the next cancels the one in
// flight, so an answer for an earlier month, an earlier server or older rows is never
// shown. Leaving the card cancels what still runs.
class LatestFetch {
public:
    LatestFetch() = default;
    LatestFetch(const LatestFetch&) = delete;
    LatestFetch& operator=(const LatestFetch&) = delete;
    ~LatestFetch() { m_source.cancel(); }

    // The token of the next fetch; the fetch checks it after each wait.
    CancellationToken restart()
    {
        m_source.cancel();
        m_source = CancellationSource();
        return m_source.token();
    }

private:
    CancellationSource m_source;
};
