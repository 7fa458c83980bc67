#pragma once

#include "Records/CommandRecord.h"
#include "Foundation/JSONCodec.h"

#include <optional>
#include <vector>

// The server's answer to the owner's question.
struct AskResult {
    QString answer;
    std::vector<QString> citations;
    std::vector<CommandRecord> cards; // commands the answer proposes
    std::optional<bool> refused;
    friend bool operator==(const AskResult&, const AskResult&) = default;
};

template<> struct Json::Fields<AskResult> {
    static constexpr auto list
        = std::tuple { field("answer", &AskResult::answer), field("citations", &AskResult::citations),
              field("cards", &AskResult::cards), field("refused", &AskResult::refused) };
};

NIMBO_JSON_EXTERN(AskResult);
