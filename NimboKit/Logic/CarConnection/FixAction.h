#pragma once

#include "Foundation/Date.h"

#include <QString>

// The one thing a screen offers to do about a connection problem. The controller's
// perform(_:) carries it out.
struct FixAction {
    enum class Kind { retryAt, signIn, approveKey, retry, wake, openBilling, allowThisMac };

    Kind kind = Kind::retry;
    Date date; // when retryAt allows talking to the car again; zero for the other kinds

    static FixAction retryAt(Date date) { return { Kind::retryAt, date }; }
    static FixAction signIn() { return { Kind::signIn }; }
    static FixAction approveKey() { return { Kind::approveKey }; }
    static FixAction retry() { return { Kind::retry }; }
    static FixAction wake() { return { Kind::wake }; }
    static FixAction openBilling() { return { Kind::openBilling }; }
    static FixAction allowThisMac() { return { Kind::allowThisMac }; }

    // The button's label. A retryAt title counts down ("Try again in 45 s", "... 2 min"),
    // so a screen that shows it asks again as time passes.
    QString title(Date now) const;

    friend bool operator==(const FixAction&, const FixAction&) = default;
};

// A message for the owner and the one fix offered for it.
struct ConnectionProblem {
    QString message;
    FixAction fix;

    friend bool operator==(const ConnectionProblem&, const ConnectionProblem&) = default;
};
