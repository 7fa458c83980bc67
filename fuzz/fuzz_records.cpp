// Every record the server sends, picked by the input's first byte (see `decoders` for the
// order; the seed files start with the byte of their record). A record is read by two
// paths, straight from the bytes and from a tree read first; they must agree, and what
// they accept must write back to bytes that read as the same record.
#include "Records/BufferedReading.h"
#include "Records/ConnectionStatus.h"
#include "Records/VehicleChoice.h"
#include "Records/VehicleRead.h"
#include "FuzzCheck.h"
#include "History/Receipt.h"
#include "Records/SuperchargerSession.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/CommandRecord.h"
#include "Records/GuardianAlert.h"
#include "Records/HistoryRecords.h"
#include "Records/JSONValue.h"
#include "Records/LiveState.h"
#include "Records/Plan.h"
#include "Records/ServiceBodies.h"
#include "Records/Snapshot.h"
#include "Stats/CarStats.h"

#include <concepts>
#include <vector>

namespace {

template<class T> void afterDecode(const T&) { }

void afterDecode(const std::vector<SuperchargerSession>& receipts)
{
    for (const SuperchargerSession& receipt : receipts) {
        (void)Receipt::start(receipt);
        (void)Receipt::stop(receipt);
        (void)Receipt::totalDue(receipt);
        (void)Receipt::currency(receipt);
        (void)Receipt::kwh(receipt);
    }
}

void afterDecode(const VehicleRead& read)
{
    (void)read.stats();
}

template<class T> void check(std::string_view bytes)
{
    auto direct = Json::decode<T>(bytes);
    auto tree = JSONTree::decode(bytes);
    FUZZ_CHECK(tree.ok() || !direct.ok());
    if (tree) {
        auto viaTree = Json::fromTree<T>(*tree);
        FUZZ_CHECK(viaTree.ok() == direct.ok());
        if constexpr (std::equality_comparable<T>)
            FUZZ_CHECK(!direct || *viaTree == *direct);
    }
    if (!direct) {
        FUZZ_CHECK(!direct.error().message.isEmpty());
        return;
    }
    afterDecode(*direct);
    auto written = Json::encode(*direct);
    FUZZ_CHECK(written.ok());
    auto again = Json::decode<T>(*written);
    FUZZ_CHECK(again.ok());
    if constexpr (std::equality_comparable<T>)
        FUZZ_CHECK(*again == *direct);
}

using Decoder = void (*)(std::string_view);
constexpr Decoder decoders[] = {
    check<Snapshot>, // 0
    check<CommandRecord>, // 1
    check<GuardianAlert>, // 2
    check<Plan>, // 3
    check<std::vector<Drive>>, // 4
    check<std::vector<Charge>>, // 5
    check<AskResult>, // 6
    check<MonthStatement>, // 7
    check<PreflightResult>, // 8
    check<LiveState>, // 9
    check<Connection>, // 10
    check<ConnectionStatus>, // 11
    check<VehicleRead>, // 12
    check<std::vector<BufferedReading>>, // 13
    check<std::vector<VehicleChoice>>, // 14
    check<std::vector<Unobserved>>, // 15
    check<std::vector<NimboEvent>>, // 16
    check<std::vector<SuperchargerSession>>, // 17
    check<PlanInputs>, // 18
    check<DeparturePlan>, // 19
    check<ErrorBody>, // 20
    check<UndoResult>, // 21
    check<JSONValue>, // 22
    check<Drive>, // 23
    check<Charge>, // 24
    check<Unobserved>, // 25
    check<NimboEvent>, // 26
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return 0;
    decoders[data[0] % std::size(decoders)](bytesOf(data + 1, size - 1));
    return 0;
}
