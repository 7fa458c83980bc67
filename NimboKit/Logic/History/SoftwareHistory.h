#pragma once

#include "Foundation/Date.h"
#include "ReadingsLog/LogRows.h"

#include <QString>

#include <span>
#include <vector>

// The software versions the car has run.
namespace SoftwareHistory {

struct Installed {
    QString version;
    Date firstSeen;
    QString id() const { return version; }
    friend bool operator==(const Installed&, const Installed&) = default;
};

// Each version once, with the time it was first seen, in order of first appearance.
std::vector<Installed> installed(const LogRows& rows);

} // namespace SoftwareHistory
