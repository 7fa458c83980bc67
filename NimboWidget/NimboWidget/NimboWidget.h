#pragma once

#include <QString>

#include <array>

// The widget's static configuration: the owner configures nothing.
namespace NimboWidget {
inline const QString kind = QStringLiteral("NimboWidget");
inline const QString displayName = QStringLiteral("Nimbo");
inline const QString description = QStringLiteral("Battery and state, at a glance.");

enum class Family { small, medium };
// In the order the gallery offers them.
inline constexpr std::array supportedFamilies { Family::small, Family::medium };
} // namespace NimboWidget
