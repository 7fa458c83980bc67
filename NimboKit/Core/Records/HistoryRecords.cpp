#include "HistoryRecords.h"

std::vector<Coord> Drive::coordinates() const
{
    if (!path)
        return {};
    auto points = Json::decode<std::vector<Coord>>(path->toUtf8());
    return points ? std::move(points).value() : std::vector<Coord> {};
}

NIMBO_JSON_INSTANTIATE(Drive);
NIMBO_JSON_INSTANTIATE(Charge);
NIMBO_JSON_INSTANTIATE(Unobserved);
NIMBO_JSON_INSTANTIATE(NimboEvent);
NIMBO_JSON_INSTANTIATE(MonthStatement);
