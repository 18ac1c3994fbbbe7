// The one-pass reader of record documents against the tree reader: over a
// table of tricky documents it either reads a document as the tree reader
// does or leaves it to the tree reader, and the public readers give the
// tree reader's records either way.

#include <QDir>

#include "COrqTest.h"
#include "JsonRecordCheck.h"
#include "TestRecords.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentJsonStream.h"

namespace {

// What CKIntentJsonStream::read() must return for a document: true, false, or whichever it likes.
// Either drops only that one check; if the document is read, its record is still compared with the
// tree reader's.
enum class Reads { InOnePass, ByTheTree, Either };

struct CDocument {
    QByteArray text;
    Reads reads;
};

// The object around the value adds a level of its own: nested("[", "]", 2) gives {"deep":[[1]]},
// which is three levels for a depth of 2.
QByteArray nested(const char* open, const char* close, int depth) {
    QByteArray text = "{\"deep\":";
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += "1";
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text + "}";
}

// Raw literals hold JSON escapes as the reader sees them; ordinary literals are used where real
// bytes such as \x01 must be in the text. The row with a zero byte gives its size, 7 + 1 + 7 = 15,
// because a QByteArray made from a plain literal would end at that byte. The nesting rows near the
// limit follow kMaxDepth, but those of 500 and 1100 levels are fixed and expect a refusal, so they
// need another look if the limit is raised.
QList<CDocument> documents() {
    const Reads one = Reads::InOnePass;
    // Says only that the one-pass reader must decline. Whether the tree reader then finds a record
    // is not stated in the table but asked of that reader in the test.
    const Reads tree = Reads::ByTheTree;
    return {
        // members, names and strings
        {"{}", one},
        {R"({"":1,"":{"a":2},"b":"x"})", one},
        {R"({"s":"a\"b\\c\/d\b\f\n\r\t\u0001\u001f\u00e9\u4e2d\ud83d\ude00\u0000x"})", one},
        {R"({"lone":"\udc00","high":"\udbff\udfff"})", one},
        {"{\"bom\":\"\\ufeffx\",\"raw\":\"\xef\xbb\xbfy\",\"\xef\xbb\xbf\":1,\"\\ufeffz\":2}", one},
        // a name repeated in another spelling is a repeat
        {"{\"\xef\xbb\xbf\":1,\"\\ufeff\":2,\"\\u0061\":3,\"a\":4}", tree},
        {"{\"\xc3\xa9\":1,\"\xe4\xb8\xad\":\"\xf0\x9f\x98\x80\",\"a\\\"b\\u0000c\":true}", one},
        {R"({"nul":null,"t":true,"f":false,"obj":{},"o":{"p":{"q":[{"r":null}]}}})", one},
        {" \t\r\n{ \"a\" : 1 ,\n\"b\" : [ 1 , 2 ] ,\"c\":{ } } \r\n", one},
        {QByteArray("{\"a\":1}\0garbage", 15), one},
        // numbers
        {R"({"a":0,"b":-0,"c":2147483647,"d":4294967290,"e":-2147483640,"f":10000000000})", one},
        {R"({"max":9223372036854775807,"min":-9223372036854775808})", one},
        {R"({"a":9223372036854775808,"b":18446744073709551615,"c":18446744073709551616})", one},
        {R"({"a":-9223372036854775809,"b":123456789012345678901234567890})", one},
        {R"({"a":1.5,"b":-0.0,"c":1e5,"d":1E+5,"e":2.0,"f":0.1,"g":-1e-0,"h":0.30000000000000004})",
         one},
        {R"({"tiny":5e-324,"small":2.2250738585072011e-308,"big":1.7976931348623157e308})", one},
        {R"({"under":1e-400})", Reads::Either},
        {R"({"over":1.8e308})", tree},
        {R"({"over":[[1.8e308]]})", tree},
        // arrays
        {R"({"empty":[],"nulls":[null,null],"items":["a",{"k":1},{"k":2}],"two":["a","b",{"k":3}]})",
         one},
        {R"({"flags":[true,false],"ints":[1,-2,3],"mixed":[1,2.5],"text":["a",1,2.5,true]})", one},
        {R"({"big":[1,9223372036854775808],"nested":[[1]],"deep":[[{"k":1}],"x"]})", one},
        {R"({"records":[{"k":1},null,{"k":2},[{"k":3}]],"dropped":[[{"a":1,"a":2}]]})", one},
        // registered classes: declared members keep their kinds
        {R"({"CTestOwner":{"id":"x","extra":1},"CTestRecord":{"count":"text","name":5,"ratio":2}})",
         one},
        {R"({"CTestOwner":[{"id":"a"},{"id":"b","h_id":7}],"owner":{"CTestRecord":{}}})", one},
        {R"({"CTestRecord":{"owner":[{"id":"x"}],"owners":{"id":"y"},"tags":"t"}})", one},
        // nesting
        {nested("[", "]", CKIntentJsonStream::kMaxDepth - 2), one},
        {nested("{\"a\":", "}", CKIntentJsonStream::kMaxDepth - 2), one},
        {nested("[", "]", CKIntentJsonStream::kMaxDepth), tree},
        {nested("{\"a\":", "}", 500), tree},
        {nested("[", "]", 1100), tree},
        // what only the tree reader reads
        {"// note\n{\"a\":1}", tree},
        {"{\"a\":1}/* note */", tree},
        {"{\"a\":1 /*c*/ \"b\" \"c\":2}", tree},
        {"{\"a\":1,}", tree},
        {"{\"a\":[1,]}", tree},
        {"{\"s\":\"a\x01z\",\"t\":\"\tx\"}", tree},
        {"\xef\xbb\xbf{\"a\":1}", tree},
        {R"({"d":1,"d":"last"})", tree},
        {R"({"o":{"a":1,"b":2,"a":[3]}})", tree},
        {R"({"CTestRecord":{"count":1,"count":"x"}})", tree},
        {R"({"CTestRecord":{"name":"x","name":"y"}})", tree},
        {R"({"a":01,"b":-01})", tree},
        {R"({"a":-})", tree},
        {R"({"a":1.})", tree},
        {R"({"s":"\ud800\u0041"})", tree},
        {R"({"s":"\ud800x"})", tree},
        // not one object: null from both
        {"", tree},
        {"[1,2]", tree},
        {"\"text\"", tree},
        {"3", tree},
        {"null", tree},
        {"true", tree},
        {"{\"a\":", tree},
        {"{\"a\":\"1\",\"b\":", tree},
        {"{\"a\":1} x", tree},
        {"{'a':1}", tree},
        {"{\"a\":1}\f", tree},
        {"{\"a\":nul}", tree},
    };
}

// Percent-encoding turns control bytes and non-ASCII into plain text, so that a byte 0x01 prints
// as %01, while the JSON punctuation stays readable. The cut to 120 bytes comes first and keeps
// the deeply nested rows short; the encoded text can be longer.
QString shown(const QByteArray& text) {
    return QString::fromLatin1(text.left(120).toPercentEncoding(" {}[]\":,"));
}

class CKIntentJsonStreamTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        QDir().mkpath(rooted("/opt/orq/vital"));
    }
};

}  // namespace

// Takes each row along three paths: the raw bytes to the one-pass reader, the text to fromJson(),
// and a file to loadFromJsonFile(). The expected record is worked out by the tree reader each
// time, so a new row needs only its text and its Reads value.
TEST_F(CKIntentJsonStreamTest, ReadsAsTheTreeReaderOrLeavesItToIt) {
    for (const CDocument& document : documents()) {
        const QString row = shown(document.text);
        bool treeEmpty = false;
        const KSharedPtr byTree = treeReaderRecord(document.text, &treeEmpty);

        KSharedPtr inOnePass;
        bool onePassEmpty = false;
        const bool read = CKIntentJsonStream::read(document.text, &inOnePass, &onePassEmpty);
        if (document.reads != Reads::Either) {
            EXPECT_EQ(read, document.reads == Reads::InOnePass) << row.toStdString();
        }
        if (read) {
            // Reading a document that the tree reader refuses is an error too, not only reading it
            // differently.
            ASSERT_FALSE(byTree.isNull()) << row.toStdString();
            EXPECT_EQ(recordDifference(byTree.data(), inOnePass.data()).toStdString(), "")
                << row.toStdString();
            EXPECT_EQ(onePassEmpty, treeEmpty) << row.toStdString();
        }

        // the public readers: the tree reader's record, whoever read it
        const KSharedPtr fromText = CKIntent::fromJson(QString::fromUtf8(document.text));
        // fromJson() takes a QString, and the conversion from bytes can change them, for instance
        // a byte order mark at the start. The expected record is therefore built from bytes that
        // made the same trip, not from the row's own.
        bool emptyAgain = false;
        const KSharedPtr expected =
            treeReaderRecord(QString::fromUtf8(document.text).toUtf8(), &emptyAgain);
        // fromJson() answers null for an object without members as well as for text it cannot
        // read, so both cases expect null here.
        if (expected.isNull() || emptyAgain) {
            EXPECT_TRUE(fromText.isNull()) << row.toStdString();
        } else {
            ASSERT_FALSE(fromText.isNull()) << row.toStdString();
            EXPECT_EQ(recordDifference(expected.data(), fromText.data()).toStdString(), "")
                << row.toStdString();
        }

        writeFile("/opt/orq/vital/r.json", document.text);
        // The file is read back as text first, so that the expected record rests on what a reader
        // of the file gets, not on the bytes written.
        QString fileText;
        ASSERT_TRUE(CGlobal::readTextFile(fileText, rooted("/opt/orq/vital/r.json")));
        // An empty file counts as no record. The empty flag is not looked at on this path: a file
        // holding {} loads as a record without members, while fromJson() gives null for the same
        // text.
        const KSharedPtr expectedFromFile =
            fileText.isEmpty() ? KSharedPtr() : treeReaderRecord(fileText.toUtf8(), &emptyAgain);
        bool ok = false;
        const KSharedPtr loaded = CKIntent::loadFromJsonFile("r", &ok);
        // The flag and the pointer must agree in every row: a record comes with true, and null
        // with false.
        EXPECT_EQ(ok, !loaded.isNull()) << row.toStdString();
        if (expectedFromFile.isNull()) {
            EXPECT_TRUE(loaded.isNull()) << row.toStdString();
        } else {
            ASSERT_FALSE(loaded.isNull()) << row.toStdString();
            EXPECT_EQ(recordDifference(expectedFromFile.data(), loaded.data()).toStdString(), "")
                << row.toStdString();
        }
    }
}

// Records named alike share their member names' text: the cache hands out
// the same names, and a record built from it still owns what it holds.
TEST_F(CKIntentJsonStreamTest, ManyRecordsOfTheSameMembers) {
    // Builds 600 records that share the names "name" and "count" and take a third from 300 names,
    // so each of those occurs twice and far apart: records 5 and 305 both have "m5". That gives
    // many different names as well as many repeats.
    QByteArray text = "{\"list\":[";
    for (int i = 0; i < 600; ++i) {
        text += (i > 0 ? "," : "") + QByteArray("{\"name\":\"n") + QByteArray::number(i) +
                "\",\"count\":" + QByteArray::number(i) + ",\"m" + QByteArray::number(i % 300) +
                "\":true}";
    }
    text += "]}";
    KSharedPtr record;
    bool empty = true;
    // The whole list must be read in one pass; if the reader declined, the shared names would not
    // be tested at all.
    ASSERT_TRUE(CKIntentJsonStream::read(text, &record, &empty));
    bool treeEmpty = true;
    const KSharedPtr byTree = treeReaderRecord(text, &treeEmpty);
    ASSERT_FALSE(byTree.isNull());
    EXPECT_EQ(recordDifference(byTree.data(), record.data()).toStdString(), "");
    // a change to one record's members touches no other record
    bool ok = false;
    // Record 0 has one member removed and another overwritten, and both names also occur in record
    // 1. Record 1 must still hold "n1" and 1, its values from the text.
    const KSharedPtr first = record->getIntentListAt("list", 0, &ok);
    ASSERT_TRUE(ok);
    first->removeAttribute("name");
    first->setLongLong("count", -1);
    EXPECT_EQ(record->getIntentListAt("list", 1, &ok)->getString("name", &ok), "n1");
    EXPECT_EQ(record->getIntentListAt("list", 1, &ok)->getLongLong("count", &ok), 1);
}
