#pragma once

// The verbs that run one connection flow and print the phase it leaves: status,
// connect, pair, select, wake and refresh, all in ConnectionVerbs.cpp.

#include "Verbs.h"

#include <vector>

namespace ConnectionVerbs {

// status, connect, pair, select, wake and refresh, in the order `nimbo --help` lists them.
// Each runs one flow and prints the phase it leaves: exit status 0 for a phase the owner
// need not act on, 1 for error and offline, 2 for a usage error.
std::vector<Verb> verbs();

} // namespace ConnectionVerbs
