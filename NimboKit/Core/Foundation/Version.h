#pragma once

#include <QString>

// The project's version, set once in CMake's project(); every program's --version prints it.
namespace Version {
QString number();
} // namespace Version
