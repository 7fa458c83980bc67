#pragma once

// What the verbs that work through the car store share: send, confirm, decline, undo
// and watch. Confirm, decline and undo live in StoreVerbs.cpp.

#include <QStringList>

class JSONTree;
struct CommandRecord;

namespace StoreVerbs {

// The record as the server writes it, with its times in seconds since 1970.
JSONTree recordJSON(const CommandRecord& record);
// One line per record for people, or its JSON.
void printRecord(const CommandRecord& record, bool json);

// confirm, decline and undo: one command id in, the record the server answers out.
enum class Decision { confirm, decline, undo };
int runDecision(Decision decision, const QStringList& args);

} // namespace StoreVerbs
