/*
 * Shared by the fuzz targets: a check that prints the failed condition with its file and line to
 * stderr and aborts, and a text view over the raw input.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken property stops the run the way a crash does, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// Borrows the bytes without copying, so data must outlive the view. The text may hold zero bytes
// or invalid UTF-8 and has no terminator.
inline std::string_view bytesOf(const unsigned char* data, std::size_t size)
{
    return std::string_view(reinterpret_cast<const char*>(data), size);
}
