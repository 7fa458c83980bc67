#pragma once

#include "Foundation/JSONCodec.h"

#include <optional>

// What the owner can do about an alert.
struct AlertAction {
    QString label;
    std::optional<QString> command;
    std::optional<QString> open; // a link or screen to open instead of a command
    friend bool operator==(const AlertAction&, const AlertAction&) = default;
};

// An alert raised by the server, identified by its key.
struct GuardianAlert {
    QString kind;
    QString key;
    QString title;
    QString detail;
    std::optional<AlertAction> action;
    std::optional<bool> urgent;

    const QString& id() const { return key; }

    // The key of an alert the server sent without one: kind, ":" and the level in its
    // shortest decimal form, a whole number keeping ".0" ("battery_low:20.0").
    static QString derivedKey(const QString& kind, std::optional<double> level);

    friend bool operator==(const GuardianAlert&, const GuardianAlert&) = default;
};

// The alert as the server sends it: the key may be missing, and the level only serves
// to derive it.
struct GuardianAlertWire {
    QString kind;
    std::optional<QString> key;
    QString title;
    QString detail;
    std::optional<AlertAction> action;
    std::optional<bool> urgent;
    std::optional<double> level;
};

template<> struct Json::Fields<AlertAction> {
    static constexpr auto list = std::tuple { field("label", &AlertAction::label),
        field("command", &AlertAction::command), field("open", &AlertAction::open) };
};

template<> struct Json::Fields<GuardianAlertWire> {
    using W = GuardianAlertWire;
    static constexpr auto list = std::tuple { field("kind", &W::kind), field("key", &W::key), field("title", &W::title),
        field("detail", &W::detail), field("action", &W::action), field("urgent", &W::urgent),
        field("level", &W::level) };
};

template<> struct Json::WireForm<GuardianAlert> {
    using type = GuardianAlertWire;
    static GuardianAlert fromWire(GuardianAlertWire&& w)
    {
        QString key = w.key ? std::move(*w.key) : GuardianAlert::derivedKey(w.kind, w.level);
        return { std::move(w.kind), std::move(key), std::move(w.title), std::move(w.detail), std::move(w.action),
            w.urgent };
    }
    static GuardianAlertWire toWire(const GuardianAlert& a)
    {
        return { a.kind, a.key, a.title, a.detail, a.action, a.urgent, std::nullopt };
    }
};

NIMBO_JSON_EXTERN(AlertAction);
NIMBO_JSON_EXTERN(GuardianAlert);
