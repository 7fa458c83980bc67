#include "SoftwareHistory.h"

#include <unordered_map>

std::vector<SoftwareHistory::Installed> SoftwareHistory::installed(const LogRows& rows)
{
    // The earliest row of each version; on equal times the first in the list, as a
    // stable sort would meet them.
    std::unordered_map<SharedText, const LogRow*> first;
    for (const LogRow& row : rows) {
        if (!row.version)
            continue;
        auto [it, added] = first.try_emplace(row.version, &row);
        if (!added && row.at < it->second->at)
            it->second = &row;
    }
    std::vector<std::pair<const LogRow*, SharedText>> order;
    order.reserve(first.size());
    for (const auto& [version, row] : first)
        order.emplace_back(row, version);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first->at < b.first->at || (a.first->at == b.first->at && a.first < b.first);
    });
    std::vector<Installed> out;
    out.reserve(order.size());
    for (const auto& [row, version] : order)
        out.push_back(Installed { *version, row->at });
    return out;
}
