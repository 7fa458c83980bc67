// moc trips over <compare> when a header pulling it in comes before any Qt header.
#include <QTest>

#include "Foundation/Coord.h"
#include "Foundation/JSONCodec.h"

#include <map>

using namespace Qt::StringLiterals;

namespace {
// The two optional members may be absent from the JSON; name, count and places must be there. As
// std::map is sorted, places are written in key order, whatever order they were read in.
struct Reading {
    QString name;
    Json::Integer count;
    std::optional<double> level;
    std::map<QString, Coord> places;
    std::optional<JSONTree> extra;
    friend bool operator==(const Reading&, const Reading&) = default;
};

// Stored with a label that the wire may leave out: then it is made from the name.
struct Labelled {
    QString name;
    QString label;
    friend bool operator==(const Labelled&, const Labelled&) = default;
};
// The optional label lets a missing key through decoding, so the fallback can be chosen in
// fromWire instead of being reported as an error.
struct LabelledWire {
    QString name;
    std::optional<QString> label;
};

// A position carried as JSON text inside a string, read by a decode of its own.
struct Embedded {
    Coord at;
    friend bool operator==(const Embedded&, const Embedded&) = default;
};
} // namespace

template<> struct Json::Codec<Embedded> {
    // Written against a generic source, so one body serves both raw bytes and a tree already read.
    template<class Source> static Decoded<Embedded> decode(const Source& source)
    {
        const auto text = source.qstring();
        if (!text)
            return mismatch("a string");
        auto at = Json::decode<Coord>(text->toUtf8());
        // Only the inner message is carried over, with an empty first member, so the outer decode
        // can put its own position in front, as in "[0]".
        if (!at)
            return Unexpected { DecodeError { {}, at.error().message } };
        return Embedded { *at };
    }
    // The coordinate's JSON becomes the content of one string: latitude 1, longitude 2 gives the
    // text {"lat":1,"lon":2}, whose quotes are escaped when the outer document is written.
    static JSONTree encode(const Embedded& e) { return JSONTree(QString::fromUtf8(Json::encode(e.at).value())); }
};

template<> struct Json::Fields<Reading> {
    // The order of this list is the order in which encode writes the keys; on reading, keys may
    // come in any order.
    static constexpr auto list = std::tuple { field("name", &Reading::name), field("count", &Reading::count),
        field("level", &Reading::level), field("places", &Reading::places), field("extra", &Reading::extra) };
};

template<> struct Json::Fields<LabelledWire> {
    static constexpr auto list
        = std::tuple { field("name", &LabelledWire::name), field("label", &LabelledWire::label) };
};

template<> struct Json::WireForm<Labelled> {
    using type = LabelledWire;
    // A missing label becomes the upper-case name, so "car" gives "CAR". An explicit label is
    // taken as it is.
    static Labelled fromWire(LabelledWire&& w) { return { w.name, w.label.value_or(w.name.toUpper()) }; }
    // The label is written even when it was derived from the name, so after one round trip it
    // stands in the JSON as an explicit value.
    static LabelledWire toWire(const Labelled& l) { return { l.name, l.label }; }
};

class TestJSONCodec : public QObject {
    Q_OBJECT

private slots:
    // Bytes are decoded straight from the parser; a tree already read goes through the
    // same rules. Both must agree, errors included.
    void bytesAndTreesAgree_data()
    {
        QTest::addColumn<QByteArray>("json");
        // An empty error marks a row that must decode; otherwise the text is the exact message
        // expected from both routes.
        QTest::addColumn<QString>("error");
        QTest::newRow("full") << QByteArray(
            R"({"name":"a","count":3,"level":0.5,"places":{"home":{"lat":1,"lon":2}},"extra":[1,{"x":null}]})")
                              << QString();
        QTest::newRow("duplicate keys: the first wins")
            << QByteArray(R"({"name":"a","count":1,"name":"b","places":{}})") << QString();
        // The path joins the field, the map key and the inner field with dots, so the message
        // leads to the one missing value.
        QTest::newRow("map entry") << QByteArray(R"({"name":"a","count":1,"places":{"home":{"lat":1}}})")
                                   << u"key \"places.home.lon\": missing"_s;
        QTest::newRow("map of wrong type")
            << QByteArray(R"({"name":"a","count":1,"places":[]})") << u"key \"places\": expected an object"_s;
        QTest::newRow("fraction") << QByteArray(R"({"name":"a","count":1.5,"places":{}})")
                                  << u"key \"count\": expected a whole number"_s;
        // This is 2^63, one more than the largest signed 64-bit integer, so it is a whole number
        // that still cannot be held.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"name":"a","count":9223372036854775808,"places":{}})")
                                        << u"key \"count\": expected a whole number"_s;
        QTest::newRow("far beyond 64 bits")
            << QByteArray(R"({"name":"a","count":100000000000000000000,"places":{}})")
            << u"key \"count\": expected a whole number"_s;
        QTest::newRow("past 2^53: the nearest float both ways")
            << QByteArray(R"({"name":"a","count":9007199254740993,"places":{}})") << QString();
        QTest::newRow("past 64 bits in a key nobody reads")
            << QByteArray(R"({"name":"a","count":1,"places":{},"extra":[100000000000000000000]})") << QString();
        // The keys that matter come after 25 unknown ones and in a different order from the field
        // list, so lookup must depend neither on position nor on a small number of keys.
        QTest::newRow("many keys") << QByteArray(
            R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,
            "k11":1,"k12":2,"k13":3,"k14":4,"k15":5,"k16":6,"k17":7,"k18":8,"k19":9,"k20":10,"k21":1,"k22":2,"k23":3,
            "k24":4,"k25":5,"places":{},"count":7,"name":"last"})")
                                   << QString();
    }
    void bytesAndTreesAgree()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const auto fromBytes = Json::decode<Reading>(json);
        // Taking value() needs each row to be well-formed JSON; the errors in the table are about
        // shape and type, not syntax.
        const auto fromTree = Json::fromTree<Reading>(JSONTree::decode(json).value());
        // Checked for successful rows too, which relies on error() giving an empty message when
        // the decode succeeded.
        QCOMPARE(fromBytes.error().message, error);
        QCOMPARE(fromTree.error().message, error);
        if (error.isEmpty())
            QVERIFY(*fromBytes == *fromTree);
    }

    void readsWhatItShould()
    {
        auto r = Json::decode<Reading>(QByteArray(
            R"({"name":"a","count":-4,"name":"b","places":{"w":{"lat":1,"lon":2},"h":{"lat":3,"lon":4}},"extra":{"k":[true]}})"));
        QVERIFY2(r.ok(), qPrintable(r.error().message));
        QCOMPARE(r->name, u"a"_s);
        // Json::Integer wraps the number in a value member, and negative counts are accepted.
        QCOMPARE(r->count.value, -4);
        QCOMPARE(r->places.at(u"h"_s), (Coord { 3, 4 }));
        QVERIFY(*r->extra == JSONTree::object({ { "k", JSONTree::array({ true }) } }));
        // Every JSON number is a 64-bit float: beyond 53 bits a whole number is the nearest
        // one, read straight from the bytes as through a tree.
        auto big = Json::decode<Reading>(QByteArray(R"({"name":"a","count":9007199254740993,"places":{}})"));
        // 9007199254740993 is 2^53 + 1, halfway between two doubles; the tie goes to the even one,
        // 2^53 = 9007199254740992.
        QCOMPARE(big->count.value, 9007199254740992LL);
        // The unset level is left out rather than written as null, the repeated name is gone, and
        // "h" now precedes "w" because the map is sorted.
        QCOMPARE(Json::encode(*r).value(),
            QByteArray(
                R"({"name":"a","count":-4,"places":{"h":{"lat":3,"lon":4},"w":{"lat":1,"lon":2}},"extra":{"k":[true]}})"));
    }

    void wireFormConvertsBothWays()
    {
        QCOMPARE(Json::decode<Labelled>(QByteArray(R"({"name":"car"})")).value(), (Labelled { u"car"_s, u"CAR"_s }));
        QCOMPARE(Json::decode<Labelled>(QByteArray(R"({"name":"car","label":"Mine"})")).value(),
            (Labelled { u"car"_s, u"Mine"_s }));
        // The label has a fallback but the name has none, so a label alone is not enough.
        QCOMPARE(Json::decode<Labelled>(QByteArray(R"({"label":"x"})")).error().message, u"key \"name\": missing"_s);
        QCOMPARE(Json::encode(Labelled { u"car"_s, u"CAR"_s }).value(), QByteArray(R"({"name":"car","label":"CAR"})"));
    }

    void nestedDecodeInsideADecode()
    {
        // The inner decode parses while the outer one still reads its own parsed bytes.
        const std::vector<Embedded> points { { { 1, 2 } }, { { 3, 4 } }, { { 5, 6 } } };
        const QByteArray bytes = Json::encode(points).value();
        auto back = Json::decode<std::vector<Embedded>>(bytes);
        QVERIFY2(back.ok(), qPrintable(back.error().message));
        QCOMPARE(*back, points);
        // The element is a string holding a lone brace. The outer array is therefore valid JSON
        // and only the inner decode fails; its message must arrive with the outer index in front.
        auto bad = Json::decode<std::vector<Embedded>>(JSONTree::array({ JSONTree("{") }).encode().value());
        QVERIFY(bad.error().message.startsWith(u"key \"[0]\": Not valid JSON"_s));
    }
};

QTEST_GUILESS_MAIN(TestJSONCodec)
#include "tst_jsoncodec.moc"
