#pragma once

#include "Stats/CarStats.h"

#include <QLocale>

class JSONTree;

// The one place that knows the car maker's vehicle-data document: its section and key
// names, units and quirks. It never invents a value: each statistic comes out stamped
// with the time its section was produced, or with the reason naming the field.
namespace FleetDecoder {

// Decodes a document of any shape; anything unusable becomes the reason of the statistic
// concerned, never an error. `readAt` stamps sections without a timestamp and the
// display name; `locale` gives the default units when the car's settings are missing.
CarStats decode(const JSONTree& document, Date readAt, StatSource source = StatSource::vehicleData,
    const QLocale& locale = QLocale());

} // namespace FleetDecoder
