#pragma once

#include "Foundation/Mood.h"
#include "Records/CommandRecord.h"
#include "Records/LiveState.h"
#include "Foundation/JSONCodec.h"

#include <map>
#include <optional>
#include <vector>

// The single action the server suggests right now.
struct PrimaryAction {
    QString kind; // "none" when there is nothing to do
    std::optional<QString> command;
    std::optional<QString> label;

    static PrimaryAction none() { return { QStringLiteral("none"), std::nullopt, std::nullopt }; }

    friend bool operator==(const PrimaryAction&, const PrimaryAction&) = default;
};

struct SpendByKind {
    double count = 0; // a float on the wire, not an integer
    double usd = 0;
    friend bool operator==(const SpendByKind&, const SpendByKind&) = default;
};

struct WakeCaps {
    Json::Integer daily;
    Json::Integer monthly;
    friend bool operator==(const WakeCaps&, const WakeCaps&) = default;
};

// The owner's spend on the car maker's API this month, and the wakes sent.
struct SpendView {
    double usd = 0;
    double creditUsedFraction = 0;
    double alertLevel = 0;
    std::map<QString, SpendByKind> byKind;
    double projectedUsd = 0;
    Json::Integer wakesToday;
    Json::Integer wakesThisMonth;
    WakeCaps wakeCaps;
    friend bool operator==(const SpendView&, const SpendView&) = default;
};

// The server's authoritative picture of the car and of the unfinished commands.
struct Snapshot {
    LiveState state;
    Mood mood = Mood::asleep;
    PrimaryAction action;
    SpendView spend;
    std::vector<CommandRecord> pending;
};

template<> struct Json::Fields<PrimaryAction> {
    static constexpr auto list = std::tuple { field("kind", &PrimaryAction::kind),
        field("command", &PrimaryAction::command), field("label", &PrimaryAction::label) };
};

template<> struct Json::Fields<SpendByKind> {
    static constexpr auto list = std::tuple { field("count", &SpendByKind::count), field("usd", &SpendByKind::usd) };
};

template<> struct Json::Fields<WakeCaps> {
    static constexpr auto list = std::tuple { field("daily", &WakeCaps::daily), field("monthly", &WakeCaps::monthly) };
};

template<> struct Json::Fields<SpendView> {
    using S = SpendView;
    static constexpr auto list = std::tuple {
        field("usd", &S::usd),
        field("creditUsedFraction", &S::creditUsedFraction),
        field("alertLevel", &S::alertLevel),
        field("byKind", &S::byKind),
        field("projectedUsd", &S::projectedUsd),
        field("wakesToday", &S::wakesToday),
        field("wakesThisMonth", &S::wakesThisMonth),
        field("wakeCaps", &S::wakeCaps),
    };
};

template<> struct Json::Fields<Snapshot> {
    static constexpr auto list = std::tuple { field("state", &Snapshot::state), field("mood", &Snapshot::mood),
        field("action", &Snapshot::action), field("spend", &Snapshot::spend), field("pending", &Snapshot::pending) };
};

NIMBO_JSON_EXTERN(PrimaryAction);
NIMBO_JSON_EXTERN(SpendByKind);
NIMBO_JSON_EXTERN(WakeCaps);
NIMBO_JSON_EXTERN(SpendView);
NIMBO_JSON_EXTERN(Snapshot);
