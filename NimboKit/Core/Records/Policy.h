#pragma once

#include "Records/Origin.h"

#include <QString>

#include <optional>
#include <variant>

// How a sent command is taken back.
struct UndoStrategy {
    enum class Kind {
        command, // send commandName
        restorePrevious, // set the changed setting back to its earlier value
        readdPrevious, // add back the schedule entry the command removed
        cancelBeforeSend, // irreversible once it reaches the car: only cancelling before the send undoes it
    };
    Kind kind = Kind::cancelBeforeSend;
    QString commandName; // only for Kind::command

    static UndoStrategy command(QString name) { return { Kind::command, std::move(name) }; }
    static UndoStrategy restorePrevious() { return { Kind::restorePrevious, {} }; }
    static UndoStrategy readdPrevious() { return { Kind::readdPrevious, {} }; }
    static UndoStrategy cancelBeforeSend() { return { Kind::cancelBeforeSend, {} }; }

    friend bool operator==(const UndoStrategy&, const UndoStrategy&) = default;
};

// The verdict for one command: allowed (perhaps after the owner confirms) or refused.
struct PolicyDecision {
    struct Allow {
        bool needsConfirm = false;
        std::optional<UndoStrategy> undo; // absent for manual-only commands
        friend bool operator==(const Allow&, const Allow&) = default;
    };
    struct Refuse {
        QString reason; // "blocked", "manual_only" or "unknown_command"
        friend bool operator==(const Refuse&, const Refuse&) = default;
    };
    std::variant<Allow, Refuse> verdict;

    static PolicyDecision allow(bool needsConfirm, std::optional<UndoStrategy> undo)
    {
        return { Allow { needsConfirm, std::move(undo) } };
    }
    static PolicyDecision refuse(QString reason) { return { Refuse { std::move(reason) } }; }

    bool allowed() const { return std::holds_alternative<Allow>(verdict); }
    const Allow* allowance() const { return std::get_if<Allow>(&verdict); }
    const Refuse* refusal() const { return std::get_if<Refuse>(&verdict); }

    friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

// Readable form for test failures and diagnostics: "allow(needsConfirm: true, undo: command(charge_stop))".
QString describe(const UndoStrategy& undo);
QString describe(const PolicyDecision& decision);

namespace Policy {

// Seconds during which a scheduled command can still be taken back.
double undoWindow();

// The fixed safety classification: blocked names are refused whoever asks, automatable ones
// need the owner's confirmation when the system proposes them, manual-only ones are refused
// to the system, and any other name is unknown. Names are compared exactly.
PolicyDecision evaluate(const QString& command, Origin origin);

// The owner-facing title of a command: from the title table, else the name with each
// "_" as a space and each word capitalised ("set_valet_mode" -> "Set Valet Mode").
QString title(const QString& command);

} // namespace Policy
