// An HTTP answer from a server, as the client's own reader takes it: the same bytes must
// make the same answer (or the same refusal) however the socket cuts them.
#include "Client/HttpExchange.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte is where the socket cuts the rest; small limits keep the runs quick.
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    Http::Limits limits;
    limits.headerBytes = 4096;
    limits.bodyBytes = 64 * 1024;
    const auto cut = Http::readAnswer(bytes, piece, limits);
    const auto whole = Http::readAnswer(bytes, bytes.size(), limits);
    FUZZ_CHECK(cut.ok() == whole.ok());
    if (cut.ok()) {
        FUZZ_CHECK(cut->status == whole->status && cut->status >= 100 && cut->status <= 999);
        FUZZ_CHECK(cut->body == whole->body);
        FUZZ_CHECK(cut->body.size() <= limits.bodyBytes);
    } else {
        FUZZ_CHECK(!cut.error().message.isEmpty());
    }
    return 0;
}
