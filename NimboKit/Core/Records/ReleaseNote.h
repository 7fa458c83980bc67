#pragma once

#include "Foundation/JSONCodec.h"

#include <optional>
#include <vector>

// One note of a car software release, as the car maker writes it.
struct ReleaseNote {
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> description;
    std::optional<QString> customer_version; // the software version the note belongs to

    // The version (empty when unknown), a middle dot, then the title.
    QString id() const;

    // The notes of a release-notes document, in order: from its "release_notes" array, or
    // from "response"."release_notes". Never fails: unusable input gives no notes and
    // elements without a text "title" are skipped.
    static std::vector<ReleaseNote> decode(const JSONTree& tree);

    friend bool operator==(const ReleaseNote&, const ReleaseNote&) = default;
};

template<> struct Json::Fields<ReleaseNote> {
    static constexpr auto list = std::tuple { field("title", &ReleaseNote::title),
        field("subtitle", &ReleaseNote::subtitle), field("description", &ReleaseNote::description),
        field("customer_version", &ReleaseNote::customer_version) };
};

NIMBO_JSON_EXTERN(ReleaseNote);
