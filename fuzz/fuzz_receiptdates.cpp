// The start and stop dates of a fast-charging receipt. Where Qt's own reader also takes
// the text, both must name the same instant.
#include "FuzzCheck.h"
#include "History/Receipt.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const QString text = QString::fromUtf8(bytesOf(data, size));
    SuperchargerSession receipt;
    receipt.chargeStartDateTime = text;
    receipt.chargeStopDateTime = text;
    const std::optional<Date> start = Receipt::start(receipt);
    FUZZ_CHECK(start == Receipt::stop(receipt));
    if (!start)
        return 0;
    const QDateTime qt = QDateTime::fromString(text, Qt::ISODate);
    if (qt.isValid())
        FUZZ_CHECK(double(qt.toMSecsSinceEpoch()) / 1000 == start->unixSeconds());
    return 0;
}
