// A release-notes document; unusable parts give no notes, never a failure.
#include "Records/ReleaseNote.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    auto tree = JSONTree::decode(bytesOf(data, size));
    if (!tree)
        return 0;
    for (const ReleaseNote& note : ReleaseNote::decode(*tree))
        FUZZ_CHECK(note.id().endsWith(note.title));
    return 0;
}
