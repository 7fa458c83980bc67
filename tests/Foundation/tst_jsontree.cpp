/*
 * Exercises the JSON value tree and the typed record codec under Qt Test. Text goes through
 * JSONTree::decode, accessors pick values out of the tree, and several tests encode the result and
 * decode it again to compare. Sample and its field list play the same part for records, through
 * Json::decode and Json::encode. A function ending in _data fills a table, and Qt Test then runs
 * the test of the same base name once per row, so column names must match the QFETCH variables. A
 * failed QVERIFY returns from the test at once, which keeps later lines from dereferencing a
 * failed result.
 */
#include "Foundation/CarState.h"
#include "Foundation/Coord.h"
#include "Foundation/Mood.h"
#include "Foundation/JSONCodec.h"

#include <QTest>

#include <limits>

namespace {
// A record that mixes the shapes the codec has to handle: plain text, optionals, a whole number,
// an enum, a list of nested records, a free-form subtree and a date. In the tests below soc and
// data may be absent from the input, while a missing name is an error.
struct Sample {
    QString name;
    std::optional<double> soc;
    Json::Integer count;
    Mood mood = Mood::asleep;
    std::vector<Coord> path;
    std::optional<JSONTree> data;
    Date at;
};
} // namespace

// This specialisation must be declared before the first Json::decode<Sample> or Json::encode of a
// Sample, since those would otherwise instantiate the primary template.
template<>
struct Json::Fields<Sample> {
    // The order here is the order in which keys are written, which recordCodecRoundTrip compares
    // byte for byte. A tuple is used because the member pointers have different types.
    static constexpr auto list = std::tuple{field("name", &Sample::name), field("soc", &Sample::soc),
                                            field("count", &Sample::count), field("mood", &Sample::mood),
                                            field("path", &Sample::path), field("data", &Sample::data),
                                            field("at", &Sample::at)};
};

class TestJSONTree : public QObject {
    Q_OBJECT

private slots:
    void decodesEveryCase()
    {
        auto tree = JSONTree::decode(std::string_view(R"({"a":1,"b":[true,null,"x"],"c":{"d":2.5}})"));
        QVERIFY(tree.ok());
        QCOMPARE((*tree)["a"]->number(), std::optional<double>(1.0));
        const auto* b = (*tree)["b"]->array();
        QVERIFY(b);
        QCOMPARE(b->size(), std::size_t(3));
        QCOMPARE((*b)[0].boolean(), std::optional<bool>(true));
        QVERIFY((*b)[1].isNull());
        QCOMPARE(*(*b)[2].string(), std::string("x"));
        QCOMPARE((*(*tree)["c"])["d"]->number(), std::optional<double>(2.5));
        // An absent key gives a null pointer, and so does looking up a key in a value that is an
        // array, as the next line checks with "b".
        QVERIFY(!(*tree)["z"]);
        QVERIFY(!(*(*tree)["b"])["x"]);

        // A full round trip: the text written from the tree must decode to an equal tree.
        auto again = JSONTree::decode(tree->encode().value());
        QVERIFY(again.ok());
        QVERIFY(*again == *tree);
    }

    void accessorsNeverConvert()
    {
        // The text looks numeric on purpose: "80" stays a string, so number() is empty instead of
        // 80.
        const JSONTree s("80");
        QVERIFY(!s.number());
        QCOMPARE(*s.string(), std::string("80"));
        QVERIFY(!JSONTree(1.0).boolean());
        QVERIFY(!JSONTree(true).number());
        auto withNull = JSONTree::decode(std::string_view(R"({"k":null})"));
        // A key holding null still yields a node, unlike a missing key, which yields a null
        // pointer. Callers can tell the two apart, although the typed accessors come back empty on
        // the null node.
        const JSONTree* k = (*withNull)["k"];
        QVERIFY(k && k->isNull());
        QVERIFY(!k->number() && !k->string() && !k->boolean() && !k->array());
    }

    void topLevelScalars_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        // Kinds are cast to int so that the table and QCOMPARE need no metatype for the enum. The
        // spaces around 12.5 check that whitespace is accepted on both sides of a top-level value.
        QTest::newRow("null") << QByteArray("null") << int(JSONTree::Kind::null);
        QTest::newRow("number") << QByteArray(" 12.5 ") << int(JSONTree::Kind::number);
        QTest::newRow("string") << QByteArray("\"x\"") << int(JSONTree::Kind::string);
        QTest::newRow("bool") << QByteArray("false") << int(JSONTree::Kind::boolean);
        QTest::newRow("big millis") << QByteArray("1700000000123") << int(JSONTree::Kind::number);
    }
    void topLevelScalars()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        auto tree = JSONTree::decode(json);
        QVERIFY(tree.ok());
        QCOMPARE(int(tree->kind()), kind);
    }

    void equality()
    {
        // Integer and floating-point constructors give the same number. Object members compare
        // regardless of order, array elements by position, and values of different kinds are
        // unequal even when they look alike, such as 1, true and "1".
        QVERIFY(JSONTree(1) == JSONTree(1.0));
        QVERIFY(JSONTree::object({{"a", 1}, {"b", 2}}) == JSONTree::object({{"b", 2}, {"a", 1}}));
        QVERIFY(!(JSONTree::array({1, 2}) == JSONTree::array({2, 1})));
        QVERIFY(!(JSONTree(1) == JSONTree(true)));
        QVERIFY(!(JSONTree("1") == JSONTree(1)));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Numbers follow floating-point comparison, so a tree holding NaN is not equal even to
        // itself.
        QVERIFY(!(JSONTree(nan) == JSONTree(nan)));
        // "é" precomposed and as e + combining acute are the same text.
        QVERIFY(JSONTree("\xC3\xA9") == JSONTree("e\xCC\x81"));
        // A repeated key: each occurrence is matched with the same occurrence.
        const auto repeated = JSONTree::decode(QByteArray(R"({"a":{"b":1},"c":0,"a":2})"));
        QVERIFY(repeated.ok());
        QVERIFY(*repeated == *repeated);
        QVERIFY(*repeated == JSONTree::decode(repeated->encode().value()).value());
        // Moving "c" to the front changes nothing, because the two "a" members keep their relative
        // order. In the next line the first "a" is 2 instead of {"b":1}, so first is compared with
        // first and the trees differ.
        QVERIFY(*repeated == JSONTree::decode(QByteArray(R"({"c":0,"a":{"b":1},"a":2})")).value());
        QVERIFY(!(*repeated == JSONTree::decode(QByteArray(R"({"a":2,"c":0,"a":{"b":1}})")).value()));
    }

    void wholeNumbersPast64BitsReadBack_data()
    {
        QTest::addColumn<double>("number");
        // 2^64 is about 1.8e19 and -2^63 about -9.2e18, so these whole values fit no 64-bit
        // integer, signed or unsigned where it matters, and must survive being written and read as
        // doubles.
        QTest::newRow("1e20") << 1e20;
        QTest::newRow("past 2^64, not round") << 78757279955555549184.0;
        QTest::newRow("below -2^63") << -1e19;
        QTest::newRow("largest finite") << std::numeric_limits<double>::max();
    }
    void wholeNumbersPast64BitsReadBack()
    {
        QFETCH(double, number);
        const auto written = JSONTree::array({number}).encode();
        QVERIFY(written.ok());
        const auto back = JSONTree::decode(written.value());
        QVERIFY2(back.ok(), written->constData());
        QCOMPARE(back->array()->front().number(), std::optional<double>(number));
    }

    // Every JSON number is a 64-bit float: a valid integer past 64 bits is the nearest
    // one, wherever it stands, instead of making the whole document unreadable.
    void integersPast64BitsReadAsTheNearestFloat_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("number");
        QTest::newRow("top level") << QByteArray("100000000000000000000") << 1e20;
        QTest::newRow("negative") << QByteArray("-100000000000000000000") << -1e20;
        QTest::newRow("2^64") << QByteArray("[18446744073709551616]") << 18446744073709551616.0;
        // The string holds a long digit run followed by an escaped quote and another digit.
        // Treating that quote as the end of the string would confuse what is text and what is a
        // number; the test checks that the string comes back unchanged.
        QTest::newRow("in a key nobody reads")
            << QByteArray("{\"s\":\"100000000000000000000 \\\" 1\",\"n\":123456789012345678901234567890}")
            << 123456789012345678901234567890.0;
        // This one fits in 64 bits but not in a double's 53-bit significand. It lies halfway
        // between 9007199254740992 and 9007199254740994, and the tie goes to the even significand,
        // the lower one.
        QTest::newRow("2^53 + 1") << QByteArray("[9007199254740993]") << 9007199254740992.0;
    }
    void integersPast64BitsReadAsTheNearestFloat()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, number);
        const auto tree = JSONTree::decode(json);
        QVERIFY2(tree.ok(), qPrintable(tree.error().message));
        // The rows place the number differently: take the last element of an array, else the
        // member "n", else the root itself.
        const JSONTree* value = tree->array() ? &tree->array()->back() : tree->find("n") ? tree->find("n") : &*tree;
        QCOMPARE(value->number(), std::optional<double>(number));
        if (const JSONTree* s = tree->find("s")) // strings are left as they are
            QCOMPARE(*s->string(), std::string("100000000000000000000 \" 1"));
        // A number out of the float's range is still an error.
        QVERIFY(!JSONTree::decode(QByteArray("[1e400, 100000000000000000000]")).ok());
    }

    void byteOrderMarkAtTheStartIsSkipped()
    {
        const auto tree = JSONTree::decode(QByteArray("\xEF\xBB\xBF{\"a\":1}"));
        QVERIFY2(tree.ok(), qPrintable(tree.error().message));
        QCOMPARE(tree->find("a")->number(), std::optional<double>(1));
        // The literal is split because a hex escape takes as many hex digits as follow: "\xBF2"
        // would be read as one escape. The mark is accepted at the start only, so here it is an
        // error.
        QVERIFY(!JSONTree::decode(QByteArray("[1,\xEF\xBB\xBF" "2]")).ok());
    }

    void errorsPointAtTheFailingByte_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where");
        // Lines and columns count from 1. The backslash of the escape is the eighth byte, so a bad
        // surrogate is reported where its escape begins, whereas the "bad escape" row points at
        // the letter after the backslash.
        QTest::newRow("lone high surrogate") << QByteArray("{\"a\": \"\\ud800x\"}") << QStringLiteral("line 1, column 8");
        QTest::newRow("lone low surrogate") << QByteArray("[\"ok\", \"\\udc00\"]") << QStringLiteral("line 1, column 9");
        // The explicit length is needed because the QByteArray constructor would otherwise stop at
        // the embedded NUL.
        QTest::newRow("NUL between values") << QByteArray("[1,\n \0 2]", 9) << QStringLiteral("line 2, column 2");
        QTest::newRow("NUL in a string") << QByteArray("[\"a\0b\"]", 7) << QStringLiteral("line 1, column 4");
        QTest::newRow("not UTF-8") << QByteArray("[\"a\xff\"]") << QStringLiteral("line 1, column 4");
        // The bracket is column 1, the 21 digits fill columns 2 to 22 and the space is 23, so the
        // stray 2 is at 24. The position has to refer to the text as given, however the long
        // integer is handled.
        QTest::newRow("after a long integer") << QByteArray("[100000000000000000000 2]") << QStringLiteral("line 1, column 24");
        QTest::newRow("missing comma") << QByteArray("[1 2]") << QStringLiteral("line 1, column 4");
        QTest::newRow("trailing comma") << QByteArray("{\"a\": 1,\n}") << QStringLiteral("line 2, column 1");
        QTest::newRow("key without colon") << QByteArray("{\"a\" 1}") << QStringLiteral("line 1, column 6");
        // The n in column 5 could still begin null; the o in column 6 is the first byte that
        // cannot fit.
        QTest::newRow("bare word") << QByteArray("[1, nope]") << QStringLiteral("line 1, column 6");
        QTest::newRow("bad escape") << QByteArray("[\"a\\qb\"]") << QStringLiteral("line 1, column 5");
        QTest::newRow("number without digits") << QByteArray("[-]") << QStringLiteral("line 1, column 3");
        QTest::newRow("wrong closer") << QByteArray("[1}") << QStringLiteral("line 1, column 3");
        QTest::newRow("after the document") << QByteArray("{} x") << QStringLiteral("line 1, column 4");
        // Input that ends early is reported one past its last byte: nine bytes, column 10.
        QTest::newRow("cut short") << QByteArray("{\"a\": [1,") << QStringLiteral("line 1, column 10");
    }
    void errorsPointAtTheFailingByte()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);
        const auto tree = JSONTree::decode(json);
        QVERIFY(!tree.ok());
        QVERIFY2(tree.error().message.contains(where), qPrintable(tree.error().message));
        // The direct reader says the same.
        const auto direct = Json::decode<JSONTree>(json);
        QCOMPARE(direct.error().message, tree.error().message);
    }

    void nonFiniteCannotBeWritten()
    {
        // JSON has no spelling for NaN or infinity, so encode fails for the whole array even
        // though its first element is fine. The same wording, containing "NaN", is expected for
        // both.
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            auto out = JSONTree::array({1, bad}).encode();
            QVERIFY(!out.ok());
            QVERIFY(out.error().message.contains(u"NaN"));
        }
    }

    void writesShortestNumbersAndEscapes()
    {
        auto out = JSONTree::object({{"n", 0.1}, {"m", 1700000000123.0}, {"s", "a\"b\n\x01"}}).encode();
        QCOMPARE(out.value(), QByteArray("{\"n\":0.1,\"m\":1700000000123,\"s\":\"a\\\"b\\n\\u0001\"}"));
        const double date = 787708834.123456789;
        auto back = JSONTree::decode(JSONTree(date).encode().value());
        QCOMPARE(back->number(), std::optional<double>(date)); // bit for bit
    }

    void malformedInputSaysWhere()
    {
        auto tree = JSONTree::decode(QByteArray("{\n  \"a\": [1,\n  }"));
        QVERIFY(!tree.ok());
        QVERIFY2(tree.error().message.contains(u"line 3"), qPrintable(tree.error().message));
        QVERIFY(!JSONTree::decode(QByteArray("")).ok());
        QVERIFY(!JSONTree::decode(QByteArray("\xff\xfe")).ok());
    }

    void recordCodecRoundTrip()
    {
        // "extra" has no entry in the field list and is ignored. The null soc decodes to an empty
        // optional, and encoding then leaves the key out, so the output differs from this input in
        // exactly those two keys.
        const QByteArray json = R"({"name":"Blue","soc":null,"count":3,"mood":"alert","path":[{"lat":1.5,"lon":-2}],"data":{"x":[1]},"at":12.5,"extra":true})";
        auto s = Json::decode<Sample>(json);
        QVERIFY2(s.ok(), qPrintable(s.error().message));
        QCOMPARE(s->name, QStringLiteral("Blue"));
        QVERIFY(!s->soc);
        QCOMPARE(s->count.value, 3);
        QCOMPARE(s->mood, Mood::alert);
        QCOMPARE(s->path.size(), std::size_t(1));
        QCOMPARE(s->path[0].lon, -2.0);
        QCOMPARE(s->at, Date{12.5});
        QCOMPARE(Json::encode(*s).value(),
                 QByteArray(R"({"name":"Blue","count":3,"mood":"alert","path":[{"lat":1.5,"lon":-2}],"data":{"x":[1]},"at":12.5})"));
    }

    void recordCodecErrorsNameTheKey_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // The valid tail shared by the first rows, leaving name or count as the only problem. It
        // omits soc and data, which are optional and must not be reported.
        const QByteArray rest = R"("mood":"alert","path":[],"at":1)";
        QTest::newRow("missing") << QByteArray(R"({"count":1,)" + rest + "}") << QStringLiteral("key \"name\": missing");
        QTest::newRow("wrong type") << QByteArray(R"({"name":5,"count":1,)" + rest + "}") << QStringLiteral("key \"name\": expected a string");
        QTest::newRow("fraction") << QByteArray(R"({"name":"a","count":1.5,)" + rest + "}") << QStringLiteral("key \"count\": expected a whole number");
        QTest::newRow("bad enum") << QByteArray(R"({"name":"a","count":1,"mood":"happy","path":[],"at":1})")
                                  << QStringLiteral("key \"mood\": \"happy\" is not one of the known values");
        // Indexes in the reported path count from zero: the second element lacks lon, hence
        // path[1].lon. The last row has no key to name, so its message carries no prefix.
        QTest::newRow("nested") << QByteArray(R"({"name":"a","count":1,"mood":"alert","path":[{"lat":1,"lon":2},{"lat":1}],"at":1})")
                                << QStringLiteral("key \"path[1].lon\": missing");
        QTest::newRow("not an object") << QByteArray("[1]") << QStringLiteral("expected an object");
    }
    void recordCodecErrorsNameTheKey()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        auto s = Json::decode<Sample>(json);
        QVERIFY(!s.ok());
        QCOMPARE(s.error().message, message);
    }

    void moodAndStateRawValues()
    {
        // The label is display text and differs from the raw value "alert" used in JSON. Raw
        // values match case exactly, so "Asleep" gives no CarState.
        QCOMPARE(label(Mood::alert), QStringLiteral("Needs you"));
        QCOMPARE(fromRaw<CarState>("asleep"), std::optional<CarState>(CarState::asleep));
        QVERIFY(!fromRaw<CarState>("Asleep"));
        QCOMPARE(allCases<Mood>().size(), std::size_t(5));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestJSONTree)
#include "tst_jsontree.moc"
