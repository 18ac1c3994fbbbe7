/*
 * Checks how record trees are read from XML and written to it in three forms: one that maps
 * attributes and element text to specially named members, a typed one that states the kind of each
 * member, and a plain one that converts texts by the kinds a registered class declares. Reading
 * tests run tables of documents and compare the tree, flattened by describe(), with an expected
 * text; a refused document gives a null record, which describes as "null" and so fits the same
 * tables. Writing tests either compare the elements through describeXml() or read the output back.
 * Nesting depth, entity declarations and document length are checked as limits.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>

#include "COrqTest.h"
#include "TestRecordClass.h"
#include "kintent/CKIntentInheritor.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// a registered class for the plain form, which converts by declared kinds
class CXmlPlainRecord : public CKIntentInheritor {
public:
    // The set calls double as declarations: the kind used here decides how the plain reader
    // converts a text for that member. The defaults 0.5 and "none" differ from what a blank record
    // would hold, so a test can see that a declared value was kept or extended.
    CXmlPlainRecord() {
        setClassName(QStringLiteral("CXmlPlainRecord"));
        setInt(QStringLiteral("count"), 0);
        setDouble(QStringLiteral("ratio"), 0.5);
        setBool(QStringLiteral("enabled"), false);
        setIntList(QStringLiteral("ids"), IntList());
        setDoubleList(QStringLiteral("weights"), DoubleList());
        setBoolList(QStringLiteral("flags"), BoolList());
        setString(QStringLiteral("name"), "none");
    }
    ORQ_TEST_RECORD_CLASS(CXmlPlainRecord)
};
// Registered during static initialization, so the class is known before a test reads an element of
// this name. Without it the element would be read as a plain record, with strings instead of
// converted values.
const CKIntentRegistration<CXmlPlainRecord> s_plainRegistration("CXmlPlainRecord");

// Needed ahead of its definition because the two functions call each other: a member may be a
// record, and a record has members.
QString describeRecord(const CKIntent* record);

// A canonical text of a record tree: members sorted by name, each value
// marked by its kind, so two records compare as trees.
QString describeValue(const CKIntent* record, const QString& name) {
    // The getters take this flag, but its value is not looked at here: the getter is chosen by the
    // type the record itself reports.
    bool ok = false;
    const int type = record->attributeType(name);
    // Quotes keep the string "1" apart from the number 1 and make blanks at either end visible.
    const auto quoted = [](const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); };
    QStringList parts;
    // Kinds built into Qt have constants that can be case labels. The ids of the record's own list
    // and pointer kinds come from registry calls, so they are compared one by one after the
    // switch.
    switch (type) {
        case QMetaType::LongLong:
            return QString::number(record->getLongLong(name, &ok));
        case QMetaType::Bool:
            return record->getBool(name, &ok) ? QStringLiteral("true") : QStringLiteral("false");
        case QMetaType::Double:
            // The prefix is needed because QString::number() prints the double 7.0 as 7, which
            // would look the same as the integer.
            return QStringLiteral("d:") + QString::number(record->getDouble(name, &ok));
        case QMetaType::QString:
            return quoted(record->getString(name, &ok));
        case QMetaType::QStringList:
            for (const QString& s : record->getStringList(name, &ok))
                parts << quoted(s);
            // The letter before the bracket keeps the kind visible even for an empty list, such as
            // b[] against i[].
            return QStringLiteral("s[") + parts.join(',') + ']';
        default:
            break;
    }
    if (type == CKIntentRegistry::intListTypeId()) {
        for (qlonglong v : record->getIntList(name, &ok))
            parts << QString::number(v);
        return QStringLiteral("i[") + parts.join(',') + ']';
    }
    if (type == CKIntentRegistry::doubleListTypeId()) {
        for (double v : record->getDoubleList(name, &ok))
            parts << QString::number(v);
        return QStringLiteral("d[") + parts.join(',') + ']';
    }
    if (type == CKIntentRegistry::boolListTypeId()) {
        for (bool v : record->getBoolList(name, &ok))
            parts << (v ? "true" : "false");
        return QStringLiteral("b[") + parts.join(',') + ']';
    }
    // A child is described under its own class name, which may differ from the name of the member
    // that holds it.
    if (type == CKIntentRegistry::sharedPtrTypeId()) {
        return describeRecord(record->getChild(name, &ok).data());
    }
    if (type == CKIntentRegistry::intentListTypeId()) {
        // Entries stay in list order, unlike members, so a reordered list counts as a difference.
        // A null entry shows up as null.
        for (const KSharedPtr& r : record->getIntentList(name, &ok))
            parts << describeRecord(r.data());
        return QStringLiteral("[") + parts.join(',') + ']';
    }
    // A kind not handled above gives a mark that no expected text contains, so it fails the
    // comparison instead of passing unnoticed.
    return QStringLiteral("?");
}

QString describeRecord(const CKIntent* record) {
    if (record == nullptr) {
        return QStringLiteral("null");
    }
    QStringList names = record->attributeNames();
    // Without sorting, the result would depend on the order in which the record lists its names,
    // and equal trees could compare as different.
    std::sort(names.begin(), names.end());
    QStringList members;
    for (const QString& name : names) {
        members << name + QLatin1Char(':') + describeValue(record, name);
    }
    return record->className() + QLatin1Char('{') + members.join(QLatin1Char(' ')) + '}';
}

// gtest prints std::string readably, QString not
std::string describe(const CKIntent* record) {
    return describeRecord(record).toStdString();
}
std::string describe(const KSharedPtr& record) {
    return describe(record.data());
}

// An XML element tree with children in a canonical order and texts trimmed,
// for comparing written XML as a tree.
QString describeXml(QXmlStreamReader& reader) {
    // The reader must stand on a start element when this is called, and it stands on the matching
    // end element on return, or at the end of the input if the document breaks off.
    QString text;
    QStringList children;
    QStringList attributes;
    for (const QXmlStreamAttribute& a : reader.attributes()) {
        attributes << a.name().toString() + "=\"" + a.value().toString() + '"';
    }
    std::sort(attributes.begin(), attributes.end());
    // Name and attributes are copied before the loop, because the reader only gives those of the
    // current token and readNext() moves on.
    const QString name = reader.name().toString();
    // atEnd() also turns true after a parse error, so a malformed document ends the loop and the
    // recursion too.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The nested call consumes everything up to the end tag of the child, so an end tag
            // seen by this loop is the element's own.
            children << describeXml(reader);
        } else if (token == QXmlStreamReader::Characters) {
            // Text is gathered in pieces, as child elements may split it; what stands before and
            // after a child is joined.
            text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        }
    }
    // Children are ordered by their described text, not by position, so <i>"-2"</i> comes before
    // <i>"1"</i> whichever was written first. This comparison therefore says nothing about the
    // order of repeated elements.
    std::sort(children.begin(), children.end());
    QString out = '<' + name;
    if (!attributes.isEmpty())
        out += ' ' + attributes.join(' ');
    out += '>';
    if (!text.trimmed().isEmpty())
        out += '"' + text.trimmed() + '"';
    return out + children.join(QString()) + "</" + name + '>';
}

std::string describeXml(const QString& xml) {
    QXmlStreamReader reader(xml);
    // Skips a declaration, comments or a DTD, up to the root element.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    const QString tree = describeXml(reader);
    // Reads on behind the root element, since an error in what follows it would otherwise not be
    // reported by hasError().
    while (!reader.atEnd())
        reader.readNext();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n"
                                    << xml.toStdString();
    return tree.toStdString();
}

// One row of a reading table. The text "null" as the record means that the document must be
// refused.
struct ReadCase {
    const char* xml;
    const char* record;  // describe() of the expected result
};

}  // namespace

// Adds nothing to the shared fixture but the suite name of these tests.
class CKIntentXmlTest : public COrqTest {};

TEST_F(CKIntentXmlTest, AttributeFormReadsAnyDocument) {
    // An element with neither attributes nor child elements becomes a string member of its parent;
    // otherwise it becomes a record named after the element. In <r><e k="v">t</e></r>, e has an
    // attribute, so it is a record with k__attr "v" and its text under e__value. A root that is
    // only text has no parent to go to, so an anonymous record takes it. Text is not trimmed: "
    // text " keeps its blanks, while the line break after <d> is not added to it.
    const ReadCase cases[] = {
        {"<a/>", R"(anonymous{a:""})"},
        {"<a>t</a>", R"(anonymous{a:"t"})"},
        {"<?xml version=\"1.0\"?>\n<!-- report -->\n<a>t</a>", R"(anonymous{a:"t"})"},
        {"<r><x>1</x><x>2</x><x>3</x></r>", R"(r{x:s["1","2","3"]})"},
        {R"(<r><e k="v">t</e></r>)", R"(r{e:e{e__value:"t" k__attr:"v"}})"},
        // white space beside child elements is layout, not a value
        {"<r>\n  <e k=\"v\">\n    <d>1</d>\n  </e>\n</r>", R"(r{e:e{d:"1" k__attr:"v"}})"},
        {"<r><e k=\"v\"> text <d>1</d>\n</e><f k=\"w\"> </f></r>",
         R"(r{e:e{d:"1" e__value:" text " k__attr:"v"} f:f{f__value:" " k__attr:"w"}})"},
        {"<r><n><n>x</n></n></r>", R"(r{n:n{n:"x"}})"},
        {R"(<r><item name="a"><file>x.zip</file></item><item name="b"/></r>)",
         R"(r{item:[item{file:"x.zip" name__attr:"a"},item{name__attr:"b"}]})"},
        {R"(<r><i a="1"/><i a="2"/><i a="3"/></r>)",
         R"(r{i:[i{a__attr:"1"},i{a__attr:"2"},i{a__attr:"3"}]})"},
        // a repeat of a text keeps texts, a text after a record is dropped
        {R"(<r><x>1</x><x a="b">2</x></r>)", R"(r{x:s["1","2"]})"},
        {R"(<r><x a="b"/><x>2</x></r>)", R"(r{x:x{a__attr:"b"}})"},
        {"<r><x><![CDATA[a<b]]>&amp;c</x><y></y></r>", R"(r{x:"a<b&c" y:""})"},
        // text beside child elements counts only where there are attributes
        {"<r>lost<x>1</x></r>", R"(r{x:"1"})"},
        {R"(<r a="1"/>)", R"(r{a__attr:"1"})"},
        // malformed documents give nothing, whatever was built
        {"<r><x>1</r>", "null"},
        {"<r><x>1</x>", "null"},
        {"<r/><junk", "null"},
        {"no xml", "null"},
        {"", "null"},
    };
    for (const ReadCase& c : cases) {
        // All rows share one expectation, so the trace is what tells which document failed.
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(describe(CKIntent::fromXmlText(QString::fromUtf8(c.xml))), std::string(c.record));
    }
}

TEST_F(CKIntentXmlTest, AttributeFormWritesAttributesTextAndMembers) {
    CKIntent item(QStringLiteral("item"));
    item.enableActiveRecord();  // standard members are never written
    item.setString(QStringLiteral("id__attr"), "5");
    // The suffix alone marks the element's own text: it is written straight into <item>, although
    // the part before the suffix is not the record's name.
    item.setString(QStringLiteral("text__value"), "hello");
    item.setLongLong(QStringLiteral("count"), 3);
    item.setBool(QStringLiteral("on"), true);
    // Must come out as 1234567; the six significant digits QString::number() uses by default would
    // give 1.23457e+06.
    item.setDouble(QStringLiteral("ratio"), 1234567.0);
    // Both entries hold markup: "]]>" would end a CDATA section and "<c>" would read as an element
    // if written raw.
    item.setStringList(QStringLiteral("s"), {QStringLiteral("a]]>b"), QStringLiteral("<c>")});
    item.setIntList(QStringLiteral("i"), {1, -2});
    item.setBoolList(QStringLiteral("b"), {false});
    item.setDoubleList(QStringLiteral("w"), {0.1});
    // The name "whatever" does not appear in the expected XML, because a child is written under
    // the name of its member, here sub and many.
    CKIntent child(QStringLiteral("whatever"));
    child.setString(QStringLiteral("k__attr"), "v");
    item.setChild(QStringLiteral("sub"), &child, false);
    // The null entry in the middle is skipped: three entries give two <many> elements, with no
    // empty one between them.
    KIntentList list = {KSharedPtr(new CKIntent(child)), KSharedPtr(),
                        KSharedPtr(new CKIntent(child))};
    item.setIntentList(QStringLiteral("many"), list, false);

    const QString xml = CKIntent::toXml(&item, true);
    EXPECT_FALSE(xml.startsWith(QStringLiteral("<?xml")));
    // The expected children are in the sorted order of describeXml(), not in the order the members
    // were set.
    EXPECT_EQ(describeXml(xml),
              std::string(R"(<item id="5">"hello")"
                          R"(<b>"false"</b><count>"3"</count><i>"-2"</i><i>"1"</i>)"
                          R"(<many k="v"></many><many k="v"></many><on>"true"</on>)"
                          R"(<ratio>"1234567"</ratio><s>"<c>"</s><s>"a]]>b"</s>)"
                          R"(<sub k="v"></sub><w>"0.1"</w></item>)"));
}

TEST_F(CKIntentXmlTest, AttributeFormRoundTrips) {
    // Combines a root attribute, repeated records, escaped text beside an attribute and repeated
    // texts, so each way of storing an element passes through both directions.
    const QString xml =
        QStringLiteral(R"(<bundle ver="2"><item name="a"><file>x.zip</file></item><item name="b"/>)"
                       R"(<note lang="en">say &lt;hi&gt;</note><tag>1</tag><tag>2</tag></bundle>)");
    const KSharedPtr first = CKIntent::fromXmlText(xml);
    // Stops the test here, as the steps below work on this record.
    ASSERT_TRUE(first);
    const QString written = CKIntent::toXml(first.data(), true);
    // the same element structure, and what is read back is what was read
    EXPECT_EQ(describeXml(written), describeXml(xml));
    // describe() keeps list order, so this also catches swapped items, which the sorted comparison
    // above cannot see.
    EXPECT_EQ(describe(CKIntent::fromXmlText(written)), describe(first));
}

// Values XML can carry come back exactly; a character it cannot carry (a
// control, U+FFFF, half a surrogate pair) is written as U+FFFD instead of
// making the whole document unreadable, and a name that is no XML name
// leaves out its member rather than the document.
TEST_F(CKIntentXmlTest, WhatTheWritersWriteTheReadersReadBack) {
    // Each row holds a value and what must come back for it. XML parsers turn a bare or paired
    // carriage return into a line feed, so these survive only if written as character references.
    // The third row is put together from QChar values because a literal cannot spell half a
    // surrogate pair; the emoji in the fourth is a full pair and must stay as it is.
    const QString awkward[][2] = {
        {QStringLiteral("a\rb\r\nc\r"), QStringLiteral("a\rb\r\nc\r")},
        {QStringLiteral("x\x01y\x1fz"), QStringLiteral("x\ufffdy\ufffdz")},
        {QString(QChar(0xffff)) + QChar(0xd800) + QStringLiteral("!"),
         QStringLiteral("\ufffd\ufffd!")},
        {QStringLiteral("\U0001F600 ]]> <&> \" '"), QStringLiteral("\U0001F600 ]]> <&> \" '")},
        {QStringLiteral("  blanks around  "), QStringLiteral("  blanks around  ")},
        {QStringLiteral("\t\n"), QStringLiteral("\t\n")},
    };
    // Each form gets a record to write and one with the expected result. They differ only where a
    // character is replaced or a member left out.
    CKIntent typed(QStringLiteral("Thing"));
    CKIntent typedExpected(QStringLiteral("Thing"));
    CKIntent item(QStringLiteral("item"));
    CKIntent itemExpected(QStringLiteral("item"));
    for (int i = 0; i < int(sizeof awkward / sizeof awkward[0]); ++i) {
        const QString name = QStringLiteral("s%1").arg(i);
        typed.setString(name, awkward[i][0]);
        typedExpected.setString(name, awkward[i][1]);
        // Every value is also sent as a list entry in the typed form, and as both element text and
        // attribute in the other. Attributes matter on their own, as parsers turn raw tabs and
        // line breaks in them into blanks.
        typed.setStringList(name + QStringLiteral("l"), {awkward[i][0]});
        typedExpected.setStringList(name + QStringLiteral("l"), {awkward[i][1]});
        item.setString(name, awkward[i][0]);
        itemExpected.setString(name, awkward[i][1]);
        item.setString(name + QStringLiteral("__attr"), awkward[i][0]);
        itemExpected.setString(name + QStringLiteral("__attr"), awkward[i][1]);
    }
    // The first value needs 17 significant digits, 0.30000000000000004, to come back as the same
    // double; the others test very small and large exponents and an integral value of seven
    // digits.
    const DoubleList doubles = {0.1 + 0.2, 1e-300, 1234567.0, -2.5e17};
    typed.setDoubleList(QStringLiteral("d"), doubles);
    typedExpected.setDoubleList(QStringLiteral("d"), doubles);
    for (int i = 0; i < doubles.size(); ++i) {
        typed.setDouble(QStringLiteral("x%1").arg(i), doubles.at(i));
        typedExpected.setDouble(QStringLiteral("x%1").arg(i), doubles.at(i));
    }
    // The typed form carries a member name as the value of the Name attribute, so it need not be
    // an XML name. In the attribute form it would have to be an element name, as the names left
    // out below show.
    typed.setString(QStringLiteral("name with blanks"), "kept");
    typedExpected.setString(QStringLiteral("name with blanks"), "kept");

    // Named after the record, because that is the name the reader gives to an element's own text.
    // Beside child elements such text counts only if the element has attributes, which the loop
    // above provided.
    item.setString(QStringLiteral("item__value"), QStringLiteral("own\rtext"));
    itemExpected.setString(QStringLiteral("item__value"), QStringLiteral("own\rtext"));
    CKIntent sub(QStringLiteral("sub"));
    sub.setString(QStringLiteral("k__attr"), "v");
    sub.setString(QStringLiteral("d"), "1");
    // Member and child share the name sub on purpose: the reader names a record after its element,
    // so another class name would not come back.
    item.setChild(QStringLiteral("sub"), &sub, false);
    itemExpected.setChild(QStringLiteral("sub"), &sub, false);
    // Set on the written record only, so the comparison fails if one of them appears. They hold a
    // blank, a leading digit, a namespace colon and the attribute name reserved for namespace
    // declarations.
    for (const char* name : {"bad name", "9lives", "a:b", "xmlns__attr"}) {
        item.setString(QString::fromLatin1(name), "left out");
    }

    const QString typedXml = CKIntent::toXml(&typed, false);
    const KSharedPtr typedBack = CKIntent::fromTypedXmlText(typedXml);
    EXPECT_EQ(describe(typedBack), describe(&typedExpected)) << typedXml.toStdString();
    // doubles to the last bit
    bool ok = false;
    // Checked only after the comparison above, which copes with a null record and prints the XML;
    // the calls below need a real one.
    ASSERT_TRUE(typedBack);
    // Compared as numbers because describe() prints six significant digits, where 0.1 + 0.2 and
    // 0.3 look the same.
    EXPECT_EQ(typedBack->getDoubleList(QStringLiteral("d"), &ok), doubles);
    for (int i = 0; i < doubles.size(); ++i) {
        EXPECT_EQ(typedBack->getDouble(QStringLiteral("x%1").arg(i), &ok), doubles.at(i));
    }
    const QString itemXml = CKIntent::toXml(&item, true);
    EXPECT_EQ(describe(CKIntent::fromXmlText(itemXml)), describe(&itemExpected))
        << itemXml.toStdString();
    // a root no XML name can carry gives no document
    const CKIntent noRoot(QStringLiteral("no root"));
    EXPECT_TRUE(CKIntent::toXml(&noRoot, true).isEmpty());
}

TEST_F(CKIntentXmlTest, LoadsFromAFile) {
    // The two bytes c3 a9 are one character in UTF-8. Decoding them byte by byte would give two
    // characters, and describe() would then print four bytes instead of these two.
    const QString path = writeFile(QStringLiteral("/in/report.xml"),
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<report status=\"ok\"><c>\xc3\xa9</c></report>\r\n");
    EXPECT_EQ(describe(CKIntent::loadFromXmlFile(path)),
              std::string("report{c:\"\xc3\xa9\" status__attr:\"ok\"}"));
    // A missing file, an empty path and a file that breaks off all end the same way, with a null
    // record; a partly read tree is not handed out.
    EXPECT_EQ(describe(CKIntent::loadFromXmlFile(rooted("/in/missing.xml"))), "null");
    EXPECT_EQ(describe(CKIntent::loadFromXmlFile(QString())), "null");
    EXPECT_EQ(describe(CKIntent::loadFromXmlFile(writeFile("/in/cut.xml", "<report><c>"))), "null");
}

TEST_F(CKIntentXmlTest, TypedFormRoundTripsEveryKind) {
    CKIntent record(QStringLiteral("Thing"));
    record.enableActiveRecord();  // standard members are written like any other
    // This is 2^53 + 1, which a double cannot hold: a detour through one would bring back
    // 9007199254740992.
    record.setLongLong(QStringLiteral("big"), 9007199254740993LL);
    record.setBool(QStringLiteral("on"), true);
    record.setBool(QStringLiteral("off"), false);
    record.setDouble(QStringLiteral("ratio"), 0.25);
    record.setString(QStringLiteral("text"), "a ]]> b <x> & \"q\"");
    record.setString(QStringLiteral("empty"), "");
    record.setStringList(QStringLiteral("s"), {QStringLiteral("one"), QStringLiteral("]]>")});
    record.setIntList(QStringLiteral("i"), {3, -4});
    record.setDoubleList(QStringLiteral("d"), {1.5});
    record.setBoolList(QStringLiteral("b"), {true, false});
    CKIntent child(QStringLiteral("Child"));
    child.setLongLong(QStringLiteral("n"), 1);
    record.setChild(QStringLiteral("kid"), &child, false);
    // The list is written with a null entry but expected back without it, which is why the record
    // is changed before the final comparison.
    record.setIntentList(QStringLiteral("kids"), {KSharedPtr(new CKIntent(child)), KSharedPtr()},
                         false);
    // There is no entry to write, yet the member itself must come back as an empty list.
    record.setIntentList(QStringLiteral("none"), KIntentList(), false);

    const QString xml = CKIntent::toXml(&record, false);
    // The typed writer capitalizes booleans, while the attribute form writes them in lower case.
    EXPECT_TRUE(xml.contains(QStringLiteral(">True<")));
    EXPECT_TRUE(xml.contains(QStringLiteral(">False<")));
    const KSharedPtr back = CKIntent::fromTypedXmlText(xml);
    ASSERT_TRUE(back);
    // the null list entry is not written
    record.setIntentList(QStringLiteral("kids"), {KSharedPtr(new CKIntent(child))}, false);
    EXPECT_EQ(describe(back), describe(&record));
}

TEST_F(CKIntentXmlTest, TypedFormReadingRules) {
    // A boolean text that is not recognized, such as yes, still gives a member with the value
    // false, while a number that does not convert leaves its member out. In a list only the bad
    // entry goes: 1, x, 3 gives i[1,3]. Element names match in either case, and a foreign element
    // is passed over. A CType of NULL stands for no record: as a child it leaves out the member,
    // in a list the entry, and at the root it gives null, as does a missing CType.
    const ReadCase cases[] = {
        {R"(<CKIntent CType="T"><Member Name="a" Type="Bool">1</Member>)"
         R"(<Member Name="b" Type="Bool">true</Member><Member Name="c" Type="Bool">TRUE</Member>)"
         R"(<Member Name="d" Type="Bool">True</Member><Member Name="e" Type="Bool">0</Member>)"
         R"(<Member Name="f" Type="Bool">yes</Member></CKIntent>)",
         "T{a:true b:true c:true d:true e:false f:false}"},
        {R"(<CKIntent CType="T"><Member Name="n" Type="LongLong">x</Member>)"
         R"(<Member Name="m" Type="LongLong">12</Member><Member Name="r" Type="Double">no</Member>)"
         R"(<Member Name="q" Type="Unknown">5</Member><Member Name="noType">5</Member>)"
         R"(<Member Name="l" Type="IntList"><qlonglong>1</qlonglong><qlonglong>x</qlonglong>)"
         R"(<QLONGLONG>3</QLONGLONG><other>4</other></Member></CKIntent>)",
         "T{l:i[1,3] m:12}"},
        {R"(<CKIntent CType="T"><Member Name="k" Type="CKIntent"><CKIntent CType="NULL"/></Member>)"
         R"(<Member Name="l" Type="KIntentList"><CKIntent CType="A"/><CKIntent CType="NULL"/>)"
         R"(<ckintent CType="B"/></Member></CKIntent>)",
         "T{l:[A{},B{}]}"},
        {R"(<CKIntent CType="NULL"><Member Name="a" Type="String">x</Member></CKIntent>)", "null"},
        {R"(<CKIntent><Member Name="a" Type="String">x</Member></CKIntent>)", "null"},
        {R"(<Other CType="T"/>)", "null"},
        {R"(<CKIntent CType="T"><Member Name="a" Type="String">x</Member>)", "null"},
        {"   ", "null"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(describe(CKIntent::fromTypedXmlText(QString::fromUtf8(c.xml))),
                  std::string(c.record));
    }
}

// Nesting beyond the limit is refused by every form (before, a document of
// some ten thousand levels overflowed the stack).
TEST_F(CKIntentXmlTest, DeepNestingIsRefused) {
    // Builds one element per level around a single text, so nested(2) is <a><a>x</a></a>.
    const auto nested = [](int depth) {
        QString xml;
        for (int i = 0; i < depth; ++i) {
            xml += QStringLiteral("<a>");
        }
        xml += QStringLiteral("x");
        for (int i = 0; i < depth; ++i) {
            xml += QStringLiteral("</a>");
        }
        return xml;
    };
    // Depth counts records here. The loops start at 1 because the innermost record adds the last
    // level: typed(100) is 99 wrappers around one empty record, with a Member element between each
    // two.
    const auto typed = [](int depth) {
        QString xml;
        for (int i = 1; i < depth; ++i) {
            xml += QStringLiteral(R"(<CKIntent CType="T"><Member Name="c" Type="CKIntent">)");
        }
        xml += QStringLiteral(R"(<CKIntent CType="T"/>)");
        for (int i = 1; i < depth; ++i) {
            xml += QStringLiteral("</Member></CKIntent>");
        }
        return xml;
    };
    // The rows leave room for the exact limit: it may lie anywhere from 100 to 1000 levels. The
    // deepest one makes sure that reading stops at the limit instead of recursing to the end
    // first.
    const struct {
        int depth;
        bool read;
    } rows[] = {{100, true}, {1001, false}, {20000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.depth);
        EXPECT_EQ(!CKIntent::fromXmlText(nested(row.depth)).isNull(), row.read);
        EXPECT_EQ(!CKIntent::fromPlainXmlText(nested(row.depth)).isNull(), row.read);
        EXPECT_EQ(!CKIntent::fromTypedXmlText(typed(row.depth)).isNull(), row.read);
    }
    // what was read is the whole tree
    KSharedPtr record = CKIntent::fromTypedXmlText(typed(100));
    // Starts at 1 for the root. Each step moves to the child in c, and the innermost record has
    // none, which ends the loop after 99 steps.
    int levels = 1;
    bool ok = false;
    while ((record = record->getChild(QStringLiteral("c"), &ok))) {
        ++levels;
    }
    EXPECT_EQ(levels, 100);
}

// Entities let a small document grow without bound (a few hundred
// kilobytes became a gigabyte): a DTD that declares any is refused by every
// form, and so is a document longer than the text cap.
TEST_F(CKIntentXmlTest, EntitiesAndOversizedDocumentsAreRefused) {
    // The first document expands 34 times over at small scale: b stands for 50 characters and is
    // used twice. The next two never use their entity, so the declaration alone must be enough to
    // refuse; the others add a parameter entity, an external one and a typed document.
    const char* const entities[] = {
        R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;">]><r>&b;&b;</r>)",
        R"(<!DOCTYPE r [<!ENTITY a "x">]><r>plain</r>)",
        R"(<!DOCTYPE r [<!ENTITY % p "x">]><r>plain</r>)",
        R"(<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]><r>&e;</r>)",
        R"(<!DOCTYPE CKIntent [<!ENTITY a "x">]><CKIntent CType="T"/>)",
    };
    for (const char* xml : entities) {
        SCOPED_TRACE(xml);
        EXPECT_TRUE(CKIntent::fromXmlText(QString::fromUtf8(xml)).isNull());
        EXPECT_TRUE(CKIntent::fromPlainXmlText(QString::fromUtf8(xml)).isNull());
        EXPECT_TRUE(CKIntent::fromTypedXmlText(QString::fromUtf8(xml)).isNull());
    }
    // a DTD without entities is still only skipped
    EXPECT_EQ(describe(CKIntent::fromXmlText(QStringLiteral("<!DOCTYPE r><r>t</r>"))),
              std::string(R"(anonymous{r:"t"})"));

    // The tags <r> and </r> take 7 characters, so the result is exactly as long as asked for.
    const auto document = [](qint64 characters) {
        return QStringLiteral("<r>") + QString(int(characters - 7), QLatin1Char('a')) +
               QStringLiteral("</r>");
    };
    // The cap is inclusive: a text of exactly that length is read, one character more is refused.
    const QString fits = document(CKIntent::kMaxXmlTextChars);
    const QString tooLong = document(CKIntent::kMaxXmlTextChars + 1);
    EXPECT_FALSE(CKIntent::fromXmlText(fits).isNull());
    EXPECT_TRUE(CKIntent::fromXmlText(tooLong).isNull());
    EXPECT_TRUE(CKIntent::fromPlainXmlText(tooLong).isNull());
    // The text is plain ASCII, so the file has as many bytes as the text has characters and is
    // also just one over the cap.
    const QString path = writeFile(QStringLiteral("/in/big.xml"), tooLong.toUtf8());
    EXPECT_TRUE(CKIntent::loadFromXmlFile(path).isNull());
    // a reader the caller hands over stops at the cap as well
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // This reader pulls from the file itself, so there is no string whose length could be checked
    // beforehand; the cap has to hold while reading.
    QXmlStreamReader reader(&file);
    EXPECT_TRUE(CKIntent::fromXml(reader, true).isNull());
}

TEST_F(CKIntentXmlTest, PlainFormConvertsByDeclaredKinds) {
    // a declared string takes a repeat as a list after its old value
    const ReadCase cases[] = {
        {"<CXmlPlainRecord><count>7</count><ratio>2.5</ratio><enabled>1</enabled>"
         "<ids>4</ids><ids>x</ids><ids>5</ids><weights>0.5</weights><flags>TRUE</flags>"
         "<flags>0</flags><name>n1</name><name>n2</name></CXmlPlainRecord>",
         R"(CXmlPlainRecord{count:7 enabled:true flags:b[true,false] ids:i[4,5] name:s["none","n1","n2"] ratio:d:2.5 weights:d[0.5]})"},
        // texts that do not convert leave the declared values
        {"<CXmlPlainRecord><count>many</count><ratio>?</ratio><enabled>yes</enabled>"
         "</CXmlPlainRecord>",
         R"(CXmlPlainRecord{count:0 enabled:false flags:b[] ids:i[] name:"none" ratio:d:0.5 weights:d[]})"},
        // unregistered elements are plain records; attributes are ignored
        {R"(<r a="1"><x>1</x><x>2</x><e k="v"><d>1</d></e><e><d>2</d></e></r>)",
         R"(r{e:[e{d:"1"},e{d:"2"}] x:s["1","2"]})"},
        {"<a>t</a>", R"(anonymous{a:"t"})"},
        {"<r><x>1</r>", "null"},
        {"", "null"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(describe(CKIntent::fromPlainXmlText(QString::fromUtf8(c.xml))),
                  std::string(c.record));
    }
}
