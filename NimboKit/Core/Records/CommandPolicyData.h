#pragma once

#include "Records/Policy.h"

#include <QHash>
#include <QSet>
#include <QString>

// The constant tables of the command policy. Each is built on first use (function-local
// statics, so two threads touching one first at once is safe) and never changed after.
namespace CommandPolicyData {

inline constexpr double undoWindowSeconds = 10;

// Commands the system may send on its own once the owner confirms, with their undo.
const QHash<QString, UndoStrategy>& automatable();
// Commands sent only when the owner asks directly.
const QSet<QString>& manualOnly();
// Commands never sent.
const QSet<QString>& blocked();

} // namespace CommandPolicyData
