#pragma once

// The verbs that work through the car store: watch, send, confirm, decline and undo.

#include "Verbs.h"

#include <vector>

class JSONTree;
struct CommandRecord;

namespace StoreVerbs {

// In the order `nimbo --help` lists them.
std::vector<Verb> verbs();

// The record as the server writes it, with its times in seconds since 1970.
JSONTree recordJSON(const CommandRecord& record);
// One line per record for people, or its JSON.
void printRecord(const CommandRecord& record, bool json, const QString& verb);

} // namespace StoreVerbs
