/*
 * Keeps time-sorted rows as a list of stretches of shared blocks, so that copying or cutting the
 * list moves no row. addPiece adds a stretch to m_pieces and its running total to m_ends together;
 * pieceOf searches those totals, and indexing, iterators and lowerBound go through it to turn a
 * row number into a place in a block. Code that changes a piece's count itself must correct m_ends
 * too, or call recount, before the next access.
 */
#include "LogRows.h"

#include <algorithm>

namespace {
bool earlier(const LogRow& a, const LogRow& b)
{
    return a.at < b.at;
}
} // namespace

LogRows::LogRows(std::vector<LogRow> rows)
{
    if (!std::is_sorted(rows.begin(), rows.end(), earlier))
        std::stable_sort(rows.begin(), rows.end(), earlier);
    auto block = std::make_shared<const Block>(std::move(rows));
    addPiece(block, block->data(), block->size());
}

const LogRow& LogRows::operator[](std::size_t i) const
{
    const std::size_t p = pieceOf(i);
    return m_pieces[p].rows[i - (p == 0 ? 0 : m_ends[p - 1])];
}

LogRows::Iterator LogRows::begin() const
{
    return Iterator(this, 0);
}

LogRows::Iterator LogRows::end() const
{
    return Iterator(this, size());
}

LogRows::Iterator LogRows::lowerBound(Date t) const
{
    return std::lower_bound(begin(), end(), LogRow(t), earlier);
}

LogRows LogRows::before(Date t) const
{
    LogRows out;
    std::size_t left = std::size_t(lowerBound(t) - begin());
    for (const Piece& piece : m_pieces) {
        if (left == 0)
            break;
        const std::size_t take = std::min(left, piece.count);
        // With pieces of 8192 and 100 rows and left at 8200, this takes 8192 rows, then 8.
        out.addPiece(piece.block, piece.rows, take);
        left -= take;
    }
    return out;
}

std::vector<std::shared_ptr<LogRows::Block>> LogRows::split(std::vector<LogRow> sorted)
{
    std::vector<std::shared_ptr<Block>> blocks;
    if (sorted.size() <= blockRows) {
        if (!sorted.empty())
            blocks.push_back(std::make_shared<Block>(std::move(sorted)));
        return blocks;
    }
    // 20000 rows become blocks of 8192, 8192 and 3616.
    for (std::size_t from = 0; from < sorted.size(); from += blockRows) {
        auto block = std::make_shared<Block>();
        const std::size_t to = std::min(sorted.size(), from + blockRows);
        block->reserve(to - from);
        block->insert(block->end(), sorted.begin() + std::ptrdiff_t(from), sorted.begin() + std::ptrdiff_t(to));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

void LogRows::addPiece(std::shared_ptr<const Block> block, const LogRow* rows, std::size_t count)
{
    if (count == 0)
        return;
    m_pieces.push_back(Piece { std::move(block), rows, count });
    m_ends.push_back(size() + count);
}

void LogRows::recount()
{
    // An empty piece must not stay: front() reads row 0 of the first piece, and ++ steps into the
    // next one without looking at its count.
    std::erase_if(m_pieces, [](const Piece& p) { return p.count == 0; });
    m_ends.resize(m_pieces.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < m_pieces.size(); ++i)
        m_ends[i] = total += m_pieces[i].count;
}

std::size_t LogRows::pieceOf(std::size_t i) const
{
    // The first end greater than i: with ends {3, 5}, row 2 gives piece 0 and row 3 gives piece 1.
    // lower_bound would put row 3 in piece 0, one past its last row.
    return std::size_t(std::upper_bound(m_ends.begin(), m_ends.end(), i) - m_ends.begin());
}

void LogRows::Iterator::seek(std::size_t index)
{
    m_index = index;
    if (index >= m_rows->size()) {
        enterPiece(m_rows->m_pieces.size());
        return;
    }
    const std::size_t p = m_rows->pieceOf(index);
    enterPiece(p);
    m_row += index - (p == 0 ? 0 : m_rows->m_ends[p - 1]);
}

void LogRows::Iterator::enterPiece(std::size_t piece)
{
    m_piece = piece;
    if (piece >= m_rows->m_pieces.size()) {
        m_row = m_pieceEnd = nullptr;
        return;
    }
    const Piece& p = m_rows->m_pieces[piece];
    m_row = p.rows;
    m_pieceEnd = p.rows + p.count;
}
