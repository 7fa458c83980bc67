#include "SharedText.h"

#include "Foundation/Utf8.h"

#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
};

// Texts by handle in segments that never move: segment k holds handles 2^k to
// 2^(k+1) - 1, so a reader needs no lock, only the segment pointer.
class Table {
public:
    std::uint32_t intern(std::string_view utf8, const QString* known)
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_ids.find(utf8); it != m_ids.end())
            return it->second;
        const std::uint32_t id = m_next++;
        const int k = segmentOf(id);
        QString* segment = m_segments[static_cast<std::size_t>(k)].load(std::memory_order_relaxed);
        if (!segment) {
            segment = new QString[std::size_t(1) << k];
            m_segments[static_cast<std::size_t>(k)].store(segment, std::memory_order_release);
        }
        segment[id - (std::uint32_t(1) << k)] = known ? *known : utf8Text(utf8.data(), qsizetype(utf8.size()));
        m_ids.emplace(std::string(utf8), id);
        return id;
    }

    const QString& text(std::uint32_t id) const
    {
        const int k = segmentOf(id);
        return m_segments[static_cast<std::size_t>(k)].load(std::memory_order_acquire)[id - (std::uint32_t(1) << k)];
    }

private:
    static int segmentOf(std::uint32_t id) { return std::bit_width(id) - 1; }

    std::mutex m_mutex;
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> m_ids;
    std::uint32_t m_next = 1;
    std::array<std::atomic<QString*>, 32> m_segments {};
};

Table& table()
{
    // Never destroyed: rows in static storage may outlive any other static.
    static Table* instance = new Table;
    return *instance;
}

} // namespace

SharedText::SharedText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    m_id = table().intern(std::string_view(utf8.constData(), std::size_t(utf8.size())), &text);
}

SharedText SharedText::fromUtf8(std::string_view utf8)
{
    SharedText out;
    out.m_id = table().intern(utf8, nullptr);
    return out;
}

const QString& SharedText::operator*() const
{
    return table().text(m_id);
}
