#pragma once

#include "ReadingsLog/LogRow.h"

#include <optional>
#include <string_view>
#include <vector>

// Reading the readings file at start-up, the one hot path that does not decode through
// JSONTree. The row's JSON form stays the record codec's: the fast reader takes only
// lines whose every key and type it knows, and hands every other line to the codec.
namespace LogRowReader {

// The longest line read as a row; a row is a few hundred bytes. A longer line is
// skipped unread: the parser would need several times its size.
inline constexpr std::size_t maxLine = 64 << 10;

// Every row of a readings file's bytes, in file order, in blocks of at most blockRows rows
// (each filled in place: no row is copied once read); lines that do not decode are
// skipped. Blank lines cost nothing. Large inputs are read on several threads; the call
// returns when all are done.
std::vector<std::vector<LogRow>> readBlocks(std::string_view bytes, std::size_t blockRows);

// One line by the fast reader alone: a row when it is sure the codec reads the line the
// same way, nothing when the line is not of the usual shape (the codec then decides).
// The bytes from `line` up to `line + capacity` must be readable, capacity >= size + 64.
std::optional<LogRow> readFast(const char* line, std::size_t size, std::size_t capacity);

// Bytes of readable slack that readFast needs past the end of a line.
inline constexpr std::size_t padding = 64;

} // namespace LogRowReader
