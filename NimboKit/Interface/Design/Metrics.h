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
// A place's content never grows wider than this, so labels stay near their values on a
// large screen; cards go side by side in columns at least `columnWidth` wide.
inline constexpr int readableWidth = 1160;
inline constexpr int columnWidth = 380;
// A form of one column (settings) stops here.
inline constexpr int formWidth = 680;
} // namespace Metrics
