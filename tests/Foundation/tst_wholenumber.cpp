// Numbers from outside turned into integers: out of range is clamped, never undefined.
#include <QTest>

#include "Foundation/WholeNumber.h"

#include <cmath>
#include <limits>

class TestWholeNumber : public QObject {
    Q_OBJECT

private slots:
    // Results are held within plus or minus the bound, so values near the 64-bit limit, such as
    // 2^63, stop well short of it.
    void clampsBeforeConverting_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("millis");
        constexpr qint64 bound = 8'640'000'000'000'000;
        // The fraction is dropped, not rounded: .9 does not raise the last digit.
        QTest::newRow("ordinary") << 1'700'000'000'123.9 << qint64(1'700'000'000'123);
        QTest::newRow("negative truncates toward zero") << -1.5 << qint64(-1);
        QTest::newRow("1e300") << 1e300 << bound;
        QTest::newRow("-1e300") << -1e300 << -bound;
        QTest::newRow("2^63") << 9223372036854775808.0 << bound;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << bound;
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << -bound;
        // NaN fails every ordered comparison, so limits alone would not catch it; it has a fixed
        // result of zero.
        QTest::newRow("NaN") << std::nan("") << qint64(0);
    }
    void clampsBeforeConverting()
    {
        QFETCH(double, value);
        QFETCH(qint64, millis);
        QCOMPARE(WholeNumber::millis(value), millis);
    }

    void fullRangeEnds()
    {
        using Limits = std::numeric_limits<std::int64_t>;
        // The largest 64-bit integer has no exact double and rounds up to 2^63, which does not fit
        // the type. The upper end must therefore be returned as the integer itself, not converted
        // back from a double.
        QCOMPARE(WholeNumber::clamped(1e300, Limits::min(), Limits::max()), Limits::max());
        QCOMPARE(WholeNumber::clamped(-1e300, Limits::min(), Limits::max()), Limits::min());
        // The largest double below 2^63 converts exactly.
        QCOMPARE(WholeNumber::clamped(9223372036854774784.0, Limits::min(), Limits::max()),
            std::int64_t(9223372036854774784));
    }
};

QTEST_GUILESS_MAIN(TestWholeNumber)
#include "tst_wholenumber.moc"
