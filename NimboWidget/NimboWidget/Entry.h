#pragma once

#include "CarStore/WidgetSnapshot.h"
#include "Foundation/Date.h"

namespace NimboWidget {

// One timeline entry: the date it is for and the snapshot it shows.
struct Entry {
    Date date;
    WidgetSnapshot snap;
    friend bool operator==(const Entry&, const Entry&) = default;
};

} // namespace NimboWidget
