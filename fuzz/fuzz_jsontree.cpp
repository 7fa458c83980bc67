// JSONTree reads every JSON document the kit is handed. Whatever it accepts must write
// back, compact and indented, to text that reads as the same tree.
#include "FuzzCheck.h"
#include "Foundation/JSONTree.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    auto tree = JSONTree::decode(bytesOf(data, size));
    if (!tree) {
        FUZZ_CHECK(!tree.error().message.isEmpty());
        return 0;
    }
    auto compact = tree->encode();
    FUZZ_CHECK(compact.ok());
    auto again = JSONTree::decode(*compact);
    FUZZ_CHECK(again.ok() && *again == *tree);
    auto indented = tree->encodeIndented();
    FUZZ_CHECK(indented.ok());
    auto fromIndented = JSONTree::decode(*indented);
    FUZZ_CHECK(fromIndented.ok() && *fromIndented == *tree);
    return 0;
}
