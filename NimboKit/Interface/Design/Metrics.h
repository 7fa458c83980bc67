#pragma once

namespace Metrics {
inline constexpr double unit = 4;
inline constexpr double gutter = 24;
inline constexpr double radiusButton = 15;
inline constexpr double radiusCard = 12;
inline constexpr double radiusFeature = 38;
// Space between a text field's edge and its text, on both sides.
inline constexpr int fieldInset = 8;
// The design's limit of action buttons on one screen; nothing enforces it.
inline constexpr int maxButtonsPerScreen = 2;
} // namespace Metrics
