#pragma once

#include "Records/Origin.h"
#include "Foundation/JSONCodec.h"

#include <optional>

// Where a command is in its life; the raw values are also the wire form.
enum class CommandState { refused, awaiting_confirm, scheduled, sending, sent, failed, cancelled, undone };

template<> struct EnumStrings<CommandState> {
    static constexpr std::array table {
        std::pair { CommandState::refused, std::string_view("refused") },
        std::pair { CommandState::awaiting_confirm, std::string_view("awaiting_confirm") },
        std::pair { CommandState::scheduled, std::string_view("scheduled") },
        std::pair { CommandState::sending, std::string_view("sending") },
        std::pair { CommandState::sent, std::string_view("sent") },
        std::pair { CommandState::failed, std::string_view("failed") },
        std::pair { CommandState::cancelled, std::string_view("cancelled") },
        std::pair { CommandState::undone, std::string_view("undone") },
    };
};

// The server's record of one car command, identified by id. Instants are milliseconds
// since 1970.
struct CommandRecord {
    QString id;
    QString idempotencyKey;
    QString command;
    Origin origin = Origin::manual;
    QString reason;
    CommandState state = CommandState::refused;
    double createdAt = 0;
    std::optional<double> sendAt; // when the server will send a scheduled command
    std::optional<double> sentAt;
    std::optional<double> undoUntil;
    std::optional<QString> refusal;

    // The owner-facing title of a command name (see Policy::title).
    static QString title(const QString& command);
    QString title() const { return title(command); }

    // A record changes for its viewers only when it moves on or is rescheduled.
    friend bool operator==(const CommandRecord& a, const CommandRecord& b)
    {
        return a.id == b.id && a.state == b.state && a.sendAt == b.sendAt;
    }
};

template<> struct Json::Fields<CommandRecord> {
    using R = CommandRecord;
    static constexpr auto list = std::tuple {
        field("id", &R::id),
        field("idempotencyKey", &R::idempotencyKey),
        field("command", &R::command),
        field("origin", &R::origin),
        field("reason", &R::reason),
        field("state", &R::state),
        field("createdAt", &R::createdAt),
        field("sendAt", &R::sendAt),
        field("sentAt", &R::sentAt),
        field("undoUntil", &R::undoUntil),
        field("refusal", &R::refusal),
    };
};

NIMBO_JSON_EXTERN(CommandRecord);
