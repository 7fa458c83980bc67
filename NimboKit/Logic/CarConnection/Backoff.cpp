#include "Backoff.h"

#include <algorithm>
#include <cmath>

double Backoff::delay(int attempt, double random) const
{
    const double raw = base * std::pow(factor, static_cast<double>(attempt));
    const double capped = std::min(raw, cap);
    return capped * (1.0 - jitter + 2.0 * jitter * random);
}
