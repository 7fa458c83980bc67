#include "HistoryRecords.h"

std::vector<Coord> Drive::coordinates() const
{
    if (!path)
        return {};
    auto points = Json::decode<std::vector<Coord>>(path->toUtf8());
    return points ? std::move(points).value() : std::vector<Coord> {};
}
