#pragma once

#include "Foundation/Date.h"
#include "ReadingsLog/LogRow.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

class ReadingsLog;

// Rows of the readings log as a value: sorted by time, rows of equal time in the order
// they came. The rows live in blocks that nobody changes while a LogRows refers to them,
// so a copy costs a few bytes a block, not a copy of the rows, and may be read on any
// thread while the log goes on taking rows.
class LogRows {
public:
    class Iterator;
    using value_type = LogRow;
    using size_type = std::size_t;
    using const_iterator = Iterator;
    using iterator = Iterator;

    LogRows() = default;
    // The rows in a block of their own, sorted by time (stable: equal times keep their order).
    LogRows(std::vector<LogRow> rows);

    std::size_t size() const { return m_ends.empty() ? 0 : m_ends.back(); }
    bool empty() const { return size() == 0; }
    const LogRow& operator[](std::size_t i) const;
    const LogRow& front() const { return m_pieces.front().rows[0]; }
    const LogRow& back() const { return m_pieces.back().rows[m_pieces.back().count - 1]; }
    Iterator begin() const;
    Iterator end() const;

    // The first row at or after `t`.
    Iterator lowerBound(Date t) const;
    // The rows before `t`, sharing these rows' blocks.
    LogRows before(Date t) const;

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = LogRow;
        using difference_type = std::ptrdiff_t;
        using pointer = const LogRow*;
        using reference = const LogRow&;

        Iterator() = default;

        const LogRow& operator*() const { return *m_row; }
        const LogRow* operator->() const { return m_row; }
        const LogRow& operator[](difference_type n) const { return *(*this + n); }

        Iterator& operator++()
        {
            ++m_index;
            if (++m_row == m_pieceEnd)
                enterPiece(m_piece + 1);
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++*this;
            return was;
        }
        Iterator& operator--() { return *this -= 1; }
        Iterator operator--(int)
        {
            Iterator was = *this;
            --*this;
            return was;
        }
        Iterator& operator+=(difference_type n)
        {
            seek(std::size_t(difference_type(m_index) + n));
            return *this;
        }
        Iterator& operator-=(difference_type n) { return *this += -n; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.m_index <=> b.m_index; }

    private:
        friend class LogRows;
        Iterator(const LogRows* rows, std::size_t index)
            : m_rows(rows)
        {
            seek(index);
        }
        void seek(std::size_t index);
        void enterPiece(std::size_t piece);

        const LogRows* m_rows = nullptr;
        std::size_t m_index = 0;
        std::size_t m_piece = 0;
        const LogRow* m_row = nullptr;
        const LogRow* m_pieceEnd = nullptr;
    };

private:
    friend class ReadingsLog;

    // Rows go into blocks of this many; a block is the unit that an insertion copies and
    // that pruning gives back.
    static constexpr std::size_t blockRows = 8192;
    using Block = std::vector<LogRow>;

    // A stretch of one block. The block is held, not its size: the log may still add rows
    // to the block behind the stretch (never inside it) while a copy is being read.
    struct Piece {
        std::shared_ptr<const Block> block;
        const LogRow* rows = nullptr;
        std::size_t count = 0;
    };

    // Blocks of at most blockRows rows, taken from sorted rows.
    static std::vector<std::shared_ptr<Block>> split(std::vector<LogRow> sorted);
    // `count` rows of `block` from `rows` on.
    void addPiece(std::shared_ptr<const Block> block, const LogRow* rows, std::size_t count);
    void recount();
    // Which piece holds row i (i < size()).
    std::size_t pieceOf(std::size_t i) const;

    std::vector<Piece> m_pieces;
    // The number of rows up to the end of each piece.
    std::vector<std::size_t> m_ends;
};

static_assert(std::random_access_iterator<LogRows::Iterator>);
