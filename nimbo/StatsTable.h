#pragma once

#include "Foundation/Date.h"
#include "Stats/CarStats.h"

#include <QLocale>
#include <QTextStream>

// Every statistic on a line of its own: its age at `ageAt` and the value as the owner
// reads it, or the reason it is missing with the car-maker field it concerns.
void printStatsTable(QTextStream& out, const CarStats& stats, Date ageAt, const QLocale& locale);
