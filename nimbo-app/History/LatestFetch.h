#pragma once

#include "Foundation/Cancellation.h"

// A card's one server fetch at a time: starting the next cancels the one in flight, so
// an answer for an earlier month or an earlier server is never shown. Leaving the card
// cancels what still runs.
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
