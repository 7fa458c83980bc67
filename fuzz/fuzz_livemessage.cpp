// One text frame of the server's live stream.
#include "FuzzCheck.h"
#include "Records/LiveMessage.h"
#include "Stats/CarStats.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    auto message = LiveMessage::decode(bytesOf(data, size));
    if (!message) {
        FUZZ_CHECK(!message.error().message.isEmpty());
        return 0;
    }
    // Only messages that carry a vehicle read get here. The statistics are dropped: computing them
    // is the test, since a crash ends the run.
    if (const VehicleRead* read = message->vehicle())
        (void)read->stats();
    return 0;
}
