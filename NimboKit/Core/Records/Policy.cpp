#include "Policy.h"

#include "CommandPolicyData.h"
#include "CommandTable.h"

QString describe(const UndoStrategy& undo)
{
    switch (undo.kind) {
    case UndoStrategy::Kind::command:
        return QStringLiteral("command(%1)").arg(undo.commandName);
    case UndoStrategy::Kind::restorePrevious:
        return QStringLiteral("restorePrevious");
    case UndoStrategy::Kind::readdPrevious:
        return QStringLiteral("readdPrevious");
    case UndoStrategy::Kind::cancelBeforeSend:
        return QStringLiteral("cancelBeforeSend");
    }
    return {};
}

QString describe(const PolicyDecision& decision)
{
    if (const auto* refuse = decision.refusal())
        return QStringLiteral("refuse(reason: %1)").arg(refuse->reason);
    const auto& allow = *decision.allowance();
    return QStringLiteral("allow(needsConfirm: %1, undo: %2)")
        .arg(allow.needsConfirm ? QStringLiteral("true") : QStringLiteral("false"),
            allow.undo ? describe(*allow.undo) : QStringLiteral("none"));
}

namespace Policy {

double undoWindow()
{
    return CommandPolicyData::undoWindowSeconds;
}

PolicyDecision evaluate(const QString& command, Origin origin)
{
    if (CommandPolicyData::blocked().contains(command))
        return PolicyDecision::refuse(QStringLiteral("blocked"));
    const auto& automatable = CommandPolicyData::automatable();
    if (auto it = automatable.constFind(command); it != automatable.constEnd())
        return PolicyDecision::allow(origin == Origin::automated, *it);
    if (CommandPolicyData::manualOnly().contains(command)) {
        if (origin == Origin::manual)
            return PolicyDecision::allow(false, std::nullopt);
        return PolicyDecision::refuse(QStringLiteral("manual_only"));
    }
    return PolicyDecision::refuse(QStringLiteral("unknown_command"));
}

QString title(const QString& command)
{
    if (const CommandRow* row = CommandTable::find(command))
        return QString::fromUtf16(row->title);
    QString out = command;
    out.replace(u'_', u' ');
    bool wordStart = true;
    for (QChar& c : out) {
        if (c == u' ') {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return out;
}

} // namespace Policy
