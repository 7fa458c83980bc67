// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QTest>

#include "Records/BufferedReading.h"
#include "Records/ConnectionStatus.h"
#include "Records/LinkError.h"
#include "Records/LinkFailure.h"
#include "Records/ReleaseNote.h"
#include "Records/VehicleChoice.h"
#include "Records/VehicleRead.h"
#include "Records/SuperchargerSession.h"

#include <unordered_set>

namespace {
// The test is isNull, not isEmpty: a default-constructed QString from a data row becomes nullopt,
// while a non-null text is passed on as a code, even one without characters.
std::optional<QString> maybe(const QString& s)
{
    return s.isNull() ? std::nullopt : std::optional<QString>(s);
}
std::optional<double> maybe(double d)
{
    return d < 0 ? std::nullopt : std::optional<double>(d);
}
} // namespace

// Feeds literal JSON and status codes to the record decoders and compares the results with values
// built by hand. A slot ending in _data fills the table for the slot of the same name, which Qt
// Test then runs once per row. QFETCH finds columns by name and type at run time, so a renamed or
// retyped column has to change in both slots.
class TestLinkRecords : public QObject {
    Q_OBJECT

private slots:
    // Each row streams its values in the order of the addColumn calls, and Qt Test checks the type
    // of each value against its column. Waits must therefore be written as doubles: 5.0 fits the
    // column, a bare 5 would not.
    void errorFromAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // null for none
        QTest::addColumn<double>("retryAfter"); // negative for none
        QTest::addColumn<QString>("expected"); // the message
        QTest::addColumn<double>("expectedRetryAfter");
        const QString none;
        // For 401 the code picks the message: tesla_login_required means the sign-in has expired,
        // and a missing code means this computer isn't allowed. Neither case carries a wait, so
        // the expected value is 0.0.
        QTest::newRow("401 login") << 401 << QStringLiteral("tesla_login_required") << -1.0
                                   << QStringLiteral("Tesla sign-in expired.") << 0.0;
        QTest::newRow("401 no code") << 401 << none << -1.0
                                     << QStringLiteral("This computer isn't allowed to talk to Nimbo yet.") << 0.0;
        // Codes are matched with case. The same word in capitals counts as an unknown code and
        // gets the message of a 401 without a code.
        QTest::newRow("401 code in capitals")
            << 401 << QStringLiteral("TESLA_LOGIN_REQUIRED") << -1.0
            << QStringLiteral("This computer isn't allowed to talk to Nimbo yet.") << 0.0;
        QTest::newRow("402") << 402 << QStringLiteral("x") << -1.0
                             << QStringLiteral("Tesla paused API access for billing.") << 0.0;
        QTest::newRow("403") << 403 << none << -1.0 << QStringLiteral("Tesla refused: Nimbo is missing a permission.")
                             << 0.0;
        // 409 also depends on its code. no_vehicle has a message of its own; another code, or
        // none, falls back to the general text that quotes the status number.
        QTest::newRow("409 no vehicle") << 409 << QStringLiteral("no_vehicle") << -1.0
                                        << QStringLiteral("No car is selected.") << 0.0;
        QTest::newRow("409 other") << 409 << QStringLiteral("conflict") << -1.0
                                   << QStringLiteral("Nimbo's server said 409.") << 0.0;
        QTest::newRow("409 no code") << 409 << none << -1.0 << QStringLiteral("Nimbo's server said 409.") << 0.0;
        QTest::newRow("412") << 412 << none << -1.0 << QStringLiteral("Nimbo's Tesla partner registration is missing.")
                             << 0.0;
        // Without a wait in the answer, 429 falls back to 60. The next row passes 5.0 and gets 5.0
        // back, so the default fills a gap and doesn't act as a minimum.
        QTest::newRow("429 default wait")
            << 429 << none << -1.0 << QStringLiteral("Tesla asked Nimbo to slow down.") << 60.0;
        QTest::newRow("429 told wait") << 429 << none << 5.0 << QStringLiteral("Tesla asked Nimbo to slow down.")
                                       << 5.0;
        QTest::newRow("503 default wait")
            << 503 << none << -1.0 << QStringLiteral("Tesla or the car didn't answer.") << 30.0;
        // 500, 502 and 503 share one message and a default wait of 30, which the 2.5 given here
        // replaces. The no_vehicle code has no effect with this status, nor with 404 further down.
        QTest::newRow("500 told wait") << 500 << QStringLiteral("no_vehicle") << 2.5
                                       << QStringLiteral("Tesla or the car didn't answer.") << 2.5;
        QTest::newRow("502") << 502 << none << -1.0 << QStringLiteral("Tesla or the car didn't answer.") << 30.0;
        QTest::newRow("404") << 404 << QStringLiteral("no_vehicle") << -1.0
                             << QStringLiteral("Nimbo's server said 404.") << 0.0;
        // The answer names a wait of 9.0, yet 0.0 is expected: a status that ends in the general
        // server error drops the wait instead of storing it.
        QTest::newRow("400") << 400 << none << 9.0 << QStringLiteral("Nimbo's server said 400.") << 0.0;
        QTest::newRow("418") << 418 << none << -1.0 << QStringLiteral("Nimbo's server said 418.") << 0.0;
        // A status of 0 takes the general path as well. The login code is passed along to show
        // that it changes nothing unless the status is 401.
        QTest::newRow("not http") << 0 << QStringLiteral("tesla_login_required") << -1.0
                                  << QStringLiteral("Nimbo's server said 0.") << 0.0;
    }
    void errorFromAnswer()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(double, retryAfter);
        QFETCH(QString, expected);
        QFETCH(double, expectedRetryAfter);
        // The argument type selects the overload of maybe: the code goes through the null test,
        // the wait through the sign test.
        const LinkError error = LinkError::from(status, maybe(code), maybe(retryAfter));
        QCOMPARE(error.message(), expected);
        QCOMPARE(error.retryAfter, expectedRetryAfter);
    }

    // The table above looks at message and wait; these checks compare whole errors, so they also
    // catch a status mapped to the wrong case with matching values.
    void errorCasesAndEquality()
    {
        QCOMPARE(LinkError::from(502, {}, {}), LinkError::teslaUnavailable(30));
        QCOMPARE(LinkError::from(404, {}, {}), LinkError::server(404));
        QCOMPARE(LinkError::from(429, {}, 7), LinkError::rateLimited(7));
        // Both errors hold a wait of 7, so the case itself must take part in the comparison.
        // Likewise two server errors differ when their status does, as 404 and 405 do here.
        QVERIFY(LinkError::rateLimited(7) != LinkError::teslaUnavailable(7));
        QVERIFY(LinkError::server(404) != LinkError::server(405));
        QCOMPARE(LinkError::network().message(), QStringLiteral("No internet connection."));
        // LinkFailure can be built from a LinkError, a Cancelled or a plain Error. A wrapped
        // LinkError keeps its message, and linkError() gives nothing for a plain Error, so callers
        // have to test it before use.
        QCOMPARE(LinkFailure(LinkError::noVehicle()).message(), QStringLiteral("No car is selected."));
        QVERIFY(LinkFailure(Cancelled {}).isCancelled());
        QVERIFY(!LinkFailure(Error { QStringLiteral("x") }).linkError());
    }

    // The extra parentheses around each VehicleChoice are needed because the preprocessor splits
    // macro arguments at commas inside braces, but not at commas inside parentheses.
    void choiceLabel()
    {
        // With no name, the label is built from the last four characters of the vin:
        // 5YJ3E1EA7KF001234 gives 1234 after the three dots.
        QCOMPARE((VehicleChoice { QStringLiteral("5YJ3E1EA7KF001234"), {}, CarState::online }.label()),
            QStringLiteral("Tesla \u00B7\u00B7\u00B71234"));
        // A vin shorter than four characters is used whole, so 5YJ appears in full and the label
        // doesn't fail on the missing characters.
        QCOMPARE((VehicleChoice { QStringLiteral("5YJ"), {}, CarState::online }.label()),
            QStringLiteral("Tesla \u00B7\u00B7\u00B75YJ"));
        QCOMPARE(
            (VehicleChoice { QStringLiteral("5YJ3E1EA7KF001234"), QStringLiteral("Blue"), CarState::online }.label()),
            QStringLiteral("Blue"));
        // The hash is compared while a and b are still equal, since equal keys must hash alike for
        // the set to find them. After the state of b changes, the two must differ, so state is
        // part of equality.
        const VehicleChoice a { QStringLiteral("V1"), QStringLiteral("A"), CarState::asleep };
        VehicleChoice b = a;
        QCOMPARE(qHash(a), qHash(b));
        b.state = CarState::online;
        QVERIFY(a != b);
        // The second a is a duplicate and is dropped, while b stays because its state differs:
        // three values go in, two remain.
        std::unordered_set<VehicleChoice> set { a, b, a };
        QCOMPARE(set.size(), std::size_t(2));
    }

    void recordsDecode()
    {
        // The JSON has four keys, while the expected record is built from three values.
        auto status = Json::decode<ConnectionStatus>(
            std::string_view(R"({"signedIn":true,"loginRequired":false,"vehicleSelected":true,"connected":true})"));
        QVERIFY2(status.ok(), qPrintable(status.error().message));
        QCOMPARE(*status, (ConnectionStatus { true, false, true }));

        // The first name is null and the second is a string. Null must decode to an empty
        // optional, not to an error or an empty text, so that label() can fall back to the vin.
        auto choices = Json::decode<std::vector<VehicleChoice>>(std::string_view(
            R"([{"vin":"V1","name":null,"state":"asleep"},{"vin":"V2","name":"Red","state":"online"}])"));
        QVERIFY2(choices.ok(), qPrintable(choices.error().message));
        QCOMPARE(choices->size(), std::size_t(2));
        QCOMPARE((*choices)[0], (VehicleChoice { QStringLiteral("V1"), {}, CarState::asleep }));
        QCOMPARE((*choices)[1].name, std::optional<QString>(QStringLiteral("Red")));

        // checkedAt is null and must read as absent, while fetchedAt is set. 1700000000123 lies
        // below 2^53, so a double holds it exactly and the comparison needs no tolerance.
        auto read = Json::decode<VehicleRead>(
            std::string_view(R"({"state":"online","checkedAt":null,"fetchedAt":1700000000123,"data":{"a":1}})"));
        QVERIFY2(read.ok(), qPrintable(read.error().message));
        QCOMPARE(read->state, CarState::online);
        QVERIFY(!read->checkedAt);
        QCOMPARE(read->fetchedAt, std::optional<double>(1700000000123.0));
        QVERIFY(read->data && (*read->data)["a"]);

        // Here data is null and fetchedAt is left out; both end up as empty optionals. Encoding
        // leaves empty optionals out, so the null from the input doesn't come back and
        // {"state":"asleep"} is the whole output.
        auto bare = Json::decode<VehicleRead>(std::string_view(R"({"state":"asleep","data":null})"));
        QVERIFY(bare.ok());
        QVERIFY(!bare->data && !bare->fetchedAt);
        QCOMPARE(Json::encode(*bare).value(), QByteArray(R"({"state":"asleep"})"));

        auto buffered = Json::decode<std::vector<BufferedReading>>(std::string_view(R"([{"at":12,"data":{"x":[]}}])"));
        QVERIFY2(buffered.ok(), qPrintable(buffered.error().message));
        QCOMPARE(buffered->front().at, 12.0);
    }

    // The record column holds a short name instead of a type, because a template argument can't
    // come from a table row. recordsReject turns the name into the matching Json::decode call.
    void recordsReject_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("status missing flag")
            << QStringLiteral("status") << QByteArray(R"({"signedIn":true,"loginRequired":false})");
        QTest::newRow("status flag as text") << QStringLiteral(
            "status") << QByteArray(R"({"signedIn":"yes","loginRequired":false,"vehicleSelected":true})");
        // A required flag may not be null. Null passes for optional members, such as a choice's
        // name, but here it fails just as the text in the row before does.
        QTest::newRow("status null flag") << QStringLiteral(
            "status") << QByteArray(R"({"signedIn":null,"loginRequired":false,"vehicleSelected":true})");
        QTest::newRow("choice unknown state")
            << QStringLiteral("choice") << QByteArray(R"({"vin":"V","state":"parked"})");
        QTest::newRow("choice state in capitals")
            << QStringLiteral("choice") << QByteArray(R"({"vin":"V","state":"Online"})");
        QTest::newRow("choice without vin") << QStringLiteral("choice") << QByteArray(R"({"state":"online"})");
        QTest::newRow("choice name as number")
            << QStringLiteral("choice") << QByteArray(R"({"vin":"V","name":3,"state":"online"})");
        QTest::newRow("read without state") << QStringLiteral("read") << QByteArray(R"({"fetchedAt":1})");
        // fetchedAt may be missing or null, but a value that is present must be a number. A wrong
        // type fails the record instead of being treated as absent.
        QTest::newRow("read fetchedAt as text")
            << QStringLiteral("read") << QByteArray(R"({"state":"online","fetchedAt":"1"})");
        QTest::newRow("buffered without data") << QStringLiteral("buffered") << QByteArray(R"({"at":1})");
        QTest::newRow("receipt without fees") << QStringLiteral(
            "receipt") << QByteArray(R"({"sessionId":1,"chargeStartDateTime":"2024-05-01T14:03:00Z"})");
        QTest::newRow("receipt id with fraction")
            << QStringLiteral("receipt") << QByteArray(R"({"sessionId":1.5,"chargeStartDateTime":"x","fees":[]})");
        // The error sits one level down, in an element of fees. It fails the whole receipt; the
        // broken fee isn't skipped as unusable release notes are.
        QTest::newRow("fee without type") << QStringLiteral(
            "receipt") << QByteArray(R"({"sessionId":1,"chargeStartDateTime":"x","fees":[{"uom":"kwh"}]})");
    }
    void recordsReject()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        // Starts as true so that a branch which forgot to assign it would fail the check at the
        // end. Names without a branch of their own, "receipt" among them, reach the final else, so
        // a new record type needs its branch before that.
        bool ok = true;
        if (record == u"status")
            ok = Json::decode<ConnectionStatus>(json).ok();
        else if (record == u"choice")
            ok = Json::decode<VehicleChoice>(json).ok();
        else if (record == u"read")
            ok = Json::decode<VehicleRead>(json).ok();
        else if (record == u"buffered")
            ok = Json::decode<BufferedReading>(json).ok();
        else
            ok = Json::decode<SuperchargerSession>(json).ok();
        QVERIFY(!ok);
    }

    void receiptRoundTrip()
    {
        // Adjacent raw literals are joined into one, so the JSON contains no line breaks. It
        // covers the three states of an optional: set (usageBase), null (usageTier1) and missing
        // (chargeStopDateTime).
        const QByteArray json(
            R"({"sessionId":42,"siteLocationName":"Gilroy","chargeStartDateTime":"2024-05-01T14:03:00Z",)"
            R"("fees":[{"feeType":"CHARGING","currencyCode":"USD","usageBase":12.5,"totalDue":6.1,"uom":"kwh"},)"
            R"({"feeType":"PARKING","usageTier1":null}]})");
        auto receipt = Json::decode<SuperchargerSession>(json);
        QVERIFY2(receipt.ok(), qPrintable(receipt.error().message));
        QCOMPARE(receipt->sessionId.value, 42);
        QVERIFY(!receipt->chargeStopDateTime);
        QCOMPARE(receipt->fees.size(), std::size_t(2));
        QCOMPARE(receipt->fees[0].usageBase, std::optional<double>(12.5));
        QVERIFY(!receipt->fees[1].usageTier1);
        // Compares decoded values, not bytes, because the encoded text need not match the input:
        // key order, number format or a null may differ while the receipt stays the same.
        auto again = Json::decode<SuperchargerSession>(Json::encode(*receipt).value());
        QVERIFY(again.ok());
        QCOMPARE(*again, *receipt);
    }

    // The expected ids are the version, a middle dot and the title. A note without a version keeps
    // the dot, so title A gives an id that starts with it.
    void releaseNotes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("top level") << QByteArray(
            R"({"release_notes":[{"title":"Dog Mode","customer_version":"2024.8"}]})")
                                   << QStringList { QStringLiteral("2024.8\u00B7Dog Mode") };
        QTest::newRow("inside response") << QByteArray(
            R"({"response":{"release_notes":[{"title":"A"},{"title":"B","customer_version":"1"}]}})")
                                         << QStringList { QStringLiteral("\u00B7A"), QStringLiteral("1\u00B7B") };
        // release_notes is an object here, not an array, so it doesn't count as found and the
        // search goes on inside response. With a real array at the top level, as in the next row,
        // response is not used.
        QTest::newRow("object falls through to response")
            << QByteArray(R"({"release_notes":{"title":"X"},"response":{"release_notes":[{"title":"R"}]}})")
            << QStringList { QStringLiteral("\u00B7R") };
        QTest::newRow("top level wins") << QByteArray(
            R"({"release_notes":[{"title":"T"}],"response":{"release_notes":[{"title":"R"}]}})")
                                        << QStringList { QStringLiteral("\u00B7T") };
        // The number, the null, the numeric title and the element without a title are skipped one
        // by one, without losing the rest. A wrong type in customer_version costs just that field:
        // Ok is kept with an empty version.
        QTest::newRow("unusable elements skipped") << QByteArray(
            R"({"release_notes":[1,{"title":3},{"subtitle":"s"},null,{"title":"Ok","customer_version":7}]})")
                                                   << QStringList { QStringLiteral("\u00B7Ok") };
        // Valid JSON of an unexpected shape gives an empty list, not an error.
        QTest::newRow("not an object") << QByteArray(R"([{"title":"A"}])") << QStringList {};
        QTest::newRow("response not an object") << QByteArray(R"({"response":[1]})") << QStringList {};
    }
    void releaseNotes()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        QStringList got;
        for (const ReleaseNote& note : ReleaseNote::decode(JSONTree::decode(json).value()))
            got << note.id();
        // Comparing the whole list also checks the number and the order of the notes, which must
        // follow the input.
        QCOMPARE(got, ids);
    }

    void releaseNoteOptionalTexts()
    {
        const auto notes = ReleaseNote::decode(JSONTree::decode(
            std::string_view(R"({"release_notes":[{"title":"A","subtitle":null,"description":"Body"}]})"))
                                                   .value());
        QCOMPARE(notes.size(), std::size_t(1));
        // The ids don't show subtitle and description, so the full record is compared here. A null
        // subtitle and a missing version both become empty optionals.
        QCOMPARE(notes[0], (ReleaseNote { QStringLiteral("A"), {}, QStringLiteral("Body"), {} }));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLinkRecords)
#include "tst_linkrecords.moc"
