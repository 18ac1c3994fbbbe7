#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "kintent/CKIntent.h"
#include "kintent/CKIntentBuilder.h"
#include "kintent/CKIntentKind.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// the attribute form marks XML attributes and an element's own text by
// these parts of a member name
const QString kAttrMark = QStringLiteral("__attr");
const QString kValueMark = QStringLiteral("__value");
const QString kAnonymousClass = QStringLiteral("anonymous");
// an attribute of this name declares a namespace to the reader
const QString kNamespaceAttribute = QStringLiteral("xmlns");

// the typed form's vocabulary
const QString kRecordElement = QStringLiteral("CKIntent");
const QString kMemberElement = QStringLiteral("Member");
const QString kClassAttribute = QStringLiteral("CType");
const QString kNameAttribute = QStringLiteral("Name");
const QString kTypeAttribute = QStringLiteral("Type");
const QString kNullClass = QStringLiteral("NULL");

// the typed form's word for each kind, and the element of one list entry
struct TypedKind {
    Kind kind;
    QString typeWord;
    QString entryElement;  // empty for a single value
};
const TypedKind kTypedKinds[] = {
    {Kind::LongLong, QStringLiteral("LongLong"), QString()},
    {Kind::Bool, QStringLiteral("Bool"), QString()},
    {Kind::Double, QStringLiteral("Double"), QString()},
    {Kind::String, QStringLiteral("String"), QString()},
    {Kind::StringList, QStringLiteral("StringList"), QStringLiteral("string")},
    {Kind::IntList, QStringLiteral("IntList"), QStringLiteral("qlonglong")},
    {Kind::DoubleList, QStringLiteral("DoubleList"), QStringLiteral("double")},
    {Kind::BoolList, QStringLiteral("BoolList"), QStringLiteral("bool")},
    {Kind::IntentList, QStringLiteral("KIntentList"), QStringLiteral("ckintent")},
    {Kind::Child, QStringLiteral("CKIntent"), QString()},
};

const TypedKind* typedKind(Kind kind) {
    for (const TypedKind& entry : kTypedKinds) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

const TypedKind* typedKind(const QString& typeWord) {
    for (const TypedKind& entry : kTypedKinds) {
        if (entry.typeWord == typeWord) {
            return &entry;
        }
    }
    return nullptr;
}

constexpr int kIndent = 2;
// elements (records in the typed form) nested deeper than this are refused:
// the readers and the records they build recurse once per level, and the
// JSON reader stops at the same depth
constexpr int kMaxDepth = 1000;
constexpr qint64 kMaxXmlChars = CKIntent::kMaxXmlTextChars;

Kind kindOf(const CKIntent* record, const QString& name) {
    const QVariant* value = record->findAttribute(name);
    if (value != nullptr && value->userType() == QMetaType::Int) {
        return Kind::LongLong;
    }
    return kindOf(value);
}

// the shortest text that reads back as the same double
QString doubleText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// true for an integer above 0 or "true" in any letter case
bool textToBool(const QString& text) {
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    return (ok && number > 0) || text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

// the converters of entry texts: false for a text that is no such value
bool toText(const QString& text, QString* value) {
    *value = text;
    return true;
}
bool toLongLong(const QString& text, qlonglong* value) {
    bool ok = false;
    *value = text.toLongLong(&ok, 10);
    return ok;
}
bool toDouble(const QString& text, double* value) {
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}
bool toBool(const QString& text, bool* value) {
    *value = textToBool(text);
    return true;
}

// ---- what XML can carry -----------------------------------------------------------

// XML 1.0 has no place for the controls other than tab, line feed and
// carriage return, for U+FFFE, U+FFFF or half a surrogate pair
bool isXmlChar(uint c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// the text with every character XML cannot carry replaced by U+FFFD: one
// such character would make the whole document unreadable
QString xmlCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else {
            out += isXmlChar(c.unicode()) ? c : QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}

// Text as character data, or as CDATA sections. A carriage return goes as a
// character reference: as itself, the reader would turn it into a line feed.
void writeText(QXmlStreamWriter& writer, const QString& text, bool cdata) {
    const QStringList runs = xmlCharacters(text).split(QLatin1Char('\r'));
    for (int i = 0; i < runs.size(); ++i) {
        if (i > 0) {
            writer.writeEntityReference(QStringLiteral("#13"));
        }
        if (runs.at(i).isEmpty()) {
            continue;
        }
        if (cdata) {
            writer.writeCDATA(runs.at(i));
        } else {
            writer.writeCharacters(runs.at(i));
        }
    }
}

bool isXmlNameStart(uint c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isXmlNameChar(uint c) {
    return isXmlNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name the attribute form can give an element or an XML attribute: an XML
// name, and without ":", which the reader would take for a namespace prefix.
bool isXmlName(const QString& name) {
    const QVector<uint> code = name.toUcs4();
    if (code.isEmpty() || !isXmlNameStart(code.first())) {
        return false;
    }
    for (uint c : code) {
        if (!isXmlNameChar(c)) {
            return false;
        }
    }
    return true;
}

// ---- writers ---------------------------------------------------------------------

// the texts of a single value or of a list's entries, one each
QStringList valueTexts(const CKIntent* record, const QString& name, Kind kind, bool capitalBool) {
    bool ok = false;
    const auto boolText = [](bool value, bool capital) {
        if (capital) {
            return value ? QStringLiteral("True") : QStringLiteral("False");
        }
        return value ? QStringLiteral("true") : QStringLiteral("false");
    };
    QStringList texts;
    switch (kind) {
        case Kind::LongLong:
            texts << QString::number(record->getLongLong(name, &ok));
            break;
        case Kind::Bool:
            texts << boolText(record->getBool(name, &ok), capitalBool);
            break;
        case Kind::Double:
            texts << doubleText(record->getDouble(name, &ok));
            break;
        case Kind::String:
            texts << record->getString(name, &ok);
            break;
        case Kind::StringList:
            texts = record->getStringList(name, &ok);
            break;
        case Kind::IntList:
            for (qlonglong entry : record->getIntList(name, &ok)) {
                texts << QString::number(entry);
            }
            break;
        case Kind::DoubleList:
            for (double entry : record->getDoubleList(name, &ok)) {
                texts << doubleText(entry);
            }
            break;
        case Kind::BoolList:
            for (bool entry : record->getBoolList(name, &ok)) {
                texts << boolText(entry, false);
            }
            break;
        default:
            break;
    }
    return texts;
}

// the records of a child or record-list member, nulls left out
KIntentList memberRecords(const CKIntent* record, const QString& name, Kind kind) {
    bool ok = false;
    KIntentList records;
    if (kind == Kind::Child) {
        records << record->getChild(name, &ok);
    } else if (kind == Kind::IntentList) {
        records = record->getIntentList(name, &ok);
    }
    records.removeAll(KSharedPtr());
    return records;
}

void writeAttributeForm(QXmlStreamWriter& writer, const CKIntent* record, const QString& element) {
    writer.writeStartElement(element);
    const QStringList names = record->attributeNames();
    // XML attributes must come before any content; a name XML cannot carry,
    // or a second attribute of one name, would make the document unreadable
    QStringList attributes;
    for (const QString& name : names) {
        if (!name.contains(kAttrMark)) {
            continue;
        }
        QString attribute = name;
        attribute.remove(kAttrMark);
        if (!isXmlName(attribute) || attribute == kNamespaceAttribute ||
            attributes.contains(attribute)) {
            continue;
        }
        attributes << attribute;
        bool ok = false;
        writer.writeAttribute(attribute, xmlCharacters(record->getString(name, &ok)));
    }
    const QStringList& standard = CKIntent::standardMembers();
    for (const QString& name : names) {
        if (name.contains(kAttrMark) || standard.contains(name)) {
            continue;
        }
        const Kind kind = kindOf(record, name);
        if (kind == Kind::String && name.contains(kValueMark)) {
            bool ok = false;
            writeText(writer, record->getString(name, &ok), false);
            continue;
        }
        if (!isXmlName(name)) {
            continue;
        }
        for (const KSharedPtr& entry : memberRecords(record, name, kind)) {
            writeAttributeForm(writer, entry.data(), name);
        }
        for (const QString& text : valueTexts(record, name, kind, false)) {
            writer.writeStartElement(name);
            // the writer splits a "]]>" inside the text over two sections
            writeText(writer, text, kind == Kind::StringList);
            writer.writeEndElement();
        }
    }
    writer.writeEndElement();
}

void writeTypedForm(QXmlStreamWriter& writer, const CKIntent* record) {
    writer.writeStartElement(kRecordElement);
    writer.writeAttribute(kClassAttribute, xmlCharacters(record->className()));
    for (const QString& name : record->attributeNames()) {
        const QVariant* value = record->findAttribute(name);
        if (value == nullptr || !value->isValid()) {
            continue;
        }
        writer.writeStartElement(kMemberElement);
        writer.writeAttribute(kNameAttribute, xmlCharacters(name));
        const Kind kind = kindOf(record, name);
        if (const TypedKind* typed = typedKind(kind)) {
            writer.writeAttribute(kTypeAttribute, typed->typeWord);
            for (const KSharedPtr& entry : memberRecords(record, name, kind)) {
                writeTypedForm(writer, entry.data());
            }
            const bool cdata = kind == Kind::String || kind == Kind::StringList;
            for (const QString& text : valueTexts(record, name, kind, true)) {
                if (!typed->entryElement.isEmpty()) {
                    writer.writeStartElement(typed->entryElement);
                }
                writeText(writer, text, cdata);
                if (!typed->entryElement.isEmpty()) {
                    writer.writeEndElement();
                }
            }
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// ---- reading ---------------------------------------------------------------------

// A read error, an invalid token, or more text than a document may hold.
bool readFailed(QXmlStreamReader& reader) {
    if (!reader.hasError() && reader.characterOffset() > kMaxXmlChars) {
        reader.raiseError(
            QStringLiteral("The document is larger than %1 characters").arg(kMaxXmlChars));
    }
    return reader.hasError() || reader.tokenType() == QXmlStreamReader::Invalid;
}

// Moves to the start of the root element: past the document start and
// whatever stands before the first element (comments, a DTD, white space).
// A DTD that declares entities is refused: expanding them lets a small
// document grow without bound.
bool toRootElement(QXmlStreamReader& reader) {
    while (!reader.atEnd() && !readFailed(reader)) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD && !reader.entityDeclarations().isEmpty()) {
            reader.raiseError(QStringLiteral("Entity declarations are refused"));
            return false;
        }
        if (token == QXmlStreamReader::StartElement) {
            return true;
        }
    }
    return false;
}

// Reads what follows the root, so that a document that is malformed after
// its root still counts as malformed.
bool restIsWellFormed(QXmlStreamReader& reader) {
    while (!reader.atEnd() && !readFailed(reader)) {
        reader.readNext();
    }
    return !reader.hasError();
}

// sets or appends the text, converted; a text that does not convert leaves
// the declared value
template <class T, bool (*Convert)(const QString&, T*), bool (CKIntent::*Store)(const QString&, T)>
void storeConverted(CKIntent* parent, const QString& name, const QString& text) {
    T value{};
    if (Convert(text, &value)) {
        (parent->*Store)(name, value);
    }
}

// the kinds whose text is converted to a value, and how each stores it
struct ConvertedKind {
    Kind kind;
    void (*store)(CKIntent* parent, const QString& name, const QString& text);
};

const ConvertedKind kConvertedKinds[] = {
    {Kind::Bool, storeConverted<bool, toBool, &CKIntent::setBool>},
    {Kind::LongLong, storeConverted<qlonglong, toLongLong, &CKIntent::setLongLong>},
    {Kind::Double, storeConverted<double, toDouble, &CKIntent::setDouble>},
    {Kind::IntList, storeConverted<qlonglong, toLongLong, &CKIntent::appendToIntList>},
    {Kind::DoubleList, storeConverted<double, toDouble, &CKIntent::appendToDoubleList>},
    {Kind::BoolList, storeConverted<bool, toBool, &CKIntent::appendToBoolList>},
};

// Stores element `name` (a record, or its text when it is text only) into
// its parent, merging a repeated element into a list. Where the parent
// declares a kind of its own (the plain form), the text is converted by it.
void storeElement(CKIntent* parent, const QString& name, const KSharedPtr& record,
                  const QString& text) {
    bool ok = false;
    const Kind kind = kindOf(parent, name);
    for (const ConvertedKind& converted : kConvertedKinds) {
        if (converted.kind == kind) {
            converted.store(parent, name, text);
            return;
        }
    }
    switch (kind) {
        case Kind::None:
            if (record) {
                CKIntentBuilder::adoptChild(parent, name, record);
            } else {
                parent->setString(name, text);
            }
            break;
        case Kind::String: {
            // a repeat of a text keeps texts, even when the repeat is structured
            const QStringList list = {parent->getString(name, &ok), text};
            parent->removeAttribute(name);
            parent->setStringList(name, list);
            break;
        }
        case Kind::StringList:
            parent->appendToStringList(name, text);
            break;
        case Kind::Child:
            if (record) {
                const KSharedPtr old = parent->getChild(name, &ok);
                if (!old) {
                    // a declared child that holds nothing yet simply takes it
                    CKIntentBuilder::adoptChild(parent, name, record);
                    break;
                }
                const KIntentList list = {old, record};
                parent->removeAttribute(name);
                CKIntentBuilder::adoptList(parent, name, list);
            }
            break;
        case Kind::IntentList:
            if (record) {
                CKIntentBuilder::appendAdopted(parent, name, record);
            }
            break;
        default:  // Kind::Other; the converted kinds are stored above
            break;
    }
}

enum class Form { Attribute, Typed, Plain };

// Reads the element the reader stands on (its start tag) up to its end tag,
// in the attribute or the plain form. record is made when the element holds
// child elements (or, in the attribute form, XML attributes); text is its
// character data outside child elements: all of it in the attribute form,
// where white space beside child elements is only layout, the last piece in
// the plain form.
void readElement(QXmlStreamReader& reader, Form form, KSharedPtr& record, QString& text,
                 bool& failed, int depth) {
    if (depth > kMaxDepth) {
        failed = true;
        return;
    }
    const QString name = reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    const auto newRecord = [&] {
        return KSharedPtr(form == Form::Plain ? CKIntent::createByClassName(name, true)
                                              : new CKIntent(name));
    };
    QString content;  // the text without its white-space-only pieces
    bool hasChildren = false;
    while (!failed) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (readFailed(reader)) {
            failed = true;
            return;
        }
        if (token == QXmlStreamReader::StartElement) {
            hasChildren = true;
            if (!record) {
                record = newRecord();
            }
            const QString childName = reader.name().toString();
            KSharedPtr child;
            QString childText;
            readElement(reader, form, child, childText, failed, depth + 1);
            if (!failed) {
                storeElement(record.data(), childName, child, childText);
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (form == Form::Plain) {
                text = reader.text().toString();
            } else {
                text += reader.text();
                if (!reader.isWhitespace()) {
                    content += reader.text();
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        }
    }
    if (form == Form::Attribute && hasChildren) {
        text = content;
    }
    if (failed || form != Form::Attribute || attributes.isEmpty()) {
        return;
    }
    if (!record) {
        record = newRecord();
    }
    for (const QXmlStreamAttribute& attribute : attributes) {
        record->setString(attribute.name().toString() + kAttrMark, attribute.value().toString());
    }
    if (!text.isEmpty()) {
        record->setString(name + kValueMark, text);
    }
}

KSharedPtr readTypedBody(QXmlStreamReader& reader, bool& failed, int depth);

// the reader stands on a start tag; null when it is no "CKIntent" element
KSharedPtr readTypedRecord(QXmlStreamReader& reader, bool& failed, int depth) {
    if (reader.name() != kRecordElement) {
        reader.skipCurrentElement();
        return KSharedPtr();
    }
    return readTypedBody(reader, failed, depth);
}

// reads up to the end of the element the reader is in; each child element's
// start tag is handed to take, which reads or skips the whole child
template <class Take>
void readChildElements(QXmlStreamReader& reader, bool& failed, Take take) {
    while (!failed) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (readFailed(reader)) {
            failed = true;
        } else if (token == QXmlStreamReader::EndElement) {
            return;
        } else if (token == QXmlStreamReader::StartElement) {
            take();
        }
    }
}

// reads entries up to the end of the Member element; each entry start tag
// named entryName (in any letter case) is handed to take
template <class Take>
void readTypedEntries(QXmlStreamReader& reader, const QString& entryName, bool& failed, Take take) {
    readChildElements(reader, failed, [&] {
        if (reader.name().toString().toLower() == entryName) {
            take();
        } else {
            reader.skipCurrentElement();
        }
    });
}

// sets the list member name to its converted entries; an entry that does
// not convert is left out
template <class List, bool (*Convert)(const QString&, typename List::value_type*),
          bool (CKIntent::*Set)(const QString&, const List&)>
void readTypedList(QXmlStreamReader& reader, const QString& entryName, bool& failed,
                   CKIntent* record, const QString& name) {
    List list;
    readTypedEntries(reader, entryName, failed, [&] {
        typename List::value_type value{};
        if (Convert(reader.readElementText(QXmlStreamReader::SkipChildElements), &value)) {
            list.append(value);
        }
    });
    (record->*Set)(name, list);
}

// the kinds of list of plain values, and how each is read
struct TypedListKind {
    Kind kind;
    void (*read)(QXmlStreamReader& reader, const QString& entryName, bool& failed,
                 CKIntent* record, const QString& name);
};

const TypedListKind kTypedListKinds[] = {
    {Kind::StringList, readTypedList<QStringList, toText, &CKIntent::setStringList>},
    {Kind::IntList, readTypedList<IntList, toLongLong, &CKIntent::setIntList>},
    {Kind::DoubleList, readTypedList<DoubleList, toDouble, &CKIntent::setDoubleList>},
    {Kind::BoolList, readTypedList<BoolList, toBool, &CKIntent::setBoolList>},
};

const TypedListKind* typedListKind(Kind kind) {
    for (const TypedListKind& entry : kTypedListKinds) {
        if (entry.kind == kind) {
            return &entry;
        }
    }
    return nullptr;
}

void readTypedMember(QXmlStreamReader& reader, CKIntent* record, bool& failed, int depth) {
    const QXmlStreamAttributes attributes = reader.attributes();
    const TypedKind* typed = typedKind(attributes.value(kTypeAttribute).toString());
    if (!attributes.hasAttribute(kNameAttribute) || typed == nullptr) {
        reader.skipCurrentElement();
        return;
    }
    const QString name = attributes.value(kNameAttribute).toString();
    const auto entryText = [&]() {
        return reader.readElementText(QXmlStreamReader::SkipChildElements);
    };
    switch (typed->kind) {
        case Kind::Bool:
            record->setBool(name, textToBool(entryText()));
            break;
        case Kind::Double:
            storeConverted<double, toDouble, &CKIntent::setDouble>(record, name, entryText());
            break;
        case Kind::LongLong:
            storeConverted<qlonglong, toLongLong, &CKIntent::setLongLong>(record, name, entryText());
            break;
        case Kind::String:
            record->setString(name, entryText());
            break;
        case Kind::StringList:
        case Kind::IntList:
        case Kind::DoubleList:
        case Kind::BoolList:
            typedListKind(typed->kind)->read(reader, typed->entryElement, failed, record, name);
            break;
        case Kind::IntentList: {
            KIntentList list;
            readTypedEntries(reader, typed->entryElement, failed, [&] {
                const KSharedPtr entry = readTypedBody(reader, failed, depth + 1);
                if (entry && !failed)
                    list.append(entry);
            });
            CKIntentBuilder::adoptList(record, name, list);
            break;
        }
        case Kind::Child: {
            bool taken = false;
            readChildElements(reader, failed, [&] {
                if (taken) {
                    reader.skipCurrentElement();
                    return;
                }
                taken = true;
                const KSharedPtr child = readTypedRecord(reader, failed, depth + 1);
                // a failed read gives nothing, so nothing more is copied
                if (child && !failed)
                    CKIntentBuilder::adoptChild(record, name, child);
            });
            break;
        }
        default:
            reader.skipCurrentElement();
            break;
    }
    if (readFailed(reader)) {
        failed = true;
    }
}

// the reader stands on the start tag of a record element
KSharedPtr readTypedBody(QXmlStreamReader& reader, bool& failed, int depth) {
    if (depth > kMaxDepth) {
        failed = true;
        return KSharedPtr();
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString className = attributes.hasAttribute(kClassAttribute)
                                  ? attributes.value(kClassAttribute).toString()
                                  : kNullClass;
    if (className == kNullClass) {
        reader.skipCurrentElement();
        return KSharedPtr();
    }
    KSharedPtr record(CKIntent::createByClassName(className, true));
    readChildElements(reader, failed, [&] {
        if (reader.name() == kMemberElement && record) {
            readTypedMember(reader, record.data(), failed, depth);
        } else {
            reader.skipCurrentElement();
        }
    });
    return record;
}

KSharedPtr readDocument(QXmlStreamReader& reader, Form form) {
    if (!toRootElement(reader)) {
        return KSharedPtr();
    }
    bool failed = false;
    KSharedPtr record;
    if (form == Form::Typed) {
        record = readTypedRecord(reader, failed, 1);
    } else {
        const QString rootName = reader.name().toString();
        QString text;
        readElement(reader, form, record, text, failed, 1);
        if (!failed && !record) {
            record = KSharedPtr(new CKIntent(kAnonymousClass));
            record->setString(rootName, text);
        }
    }
    if (failed || readFailed(reader) || !restIsWellFormed(reader)) {
        return KSharedPtr();
    }
    return record;
}

// the text as a document for a reader; null text when it is empty or
// longer than a document may be
KSharedPtr readText(const QString& xml, Form form) {
    if (xml.isEmpty() || xml.size() > kMaxXmlChars) {
        return KSharedPtr();
    }
    QXmlStreamReader reader(xml);
    return readDocument(reader, form);
}

}  // namespace

QString CKIntent::toXml(const CKIntent* record, bool attributeStyle) {
    QString xml;
    if (record == nullptr) {
        return xml;
    }
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(kIndent);
    if (attributeStyle) {
        // a root no XML name can carry gives no document at all
        if (!isXmlName(record->className())) {
            return QString();
        }
        writeAttributeForm(writer, record, record->className());
    } else {
        writeTypedForm(writer, record);
    }
    return xml;
}

KSharedPtr CKIntent::fromXml(QXmlStreamReader& reader, bool attributeStyle) {
    return readDocument(reader, attributeStyle ? Form::Attribute : Form::Typed);
}

KSharedPtr CKIntent::loadFromXmlFile(const QString& path) {
    if (path.isEmpty()) {
        return KSharedPtr();
    }
    QFile file(path);
    // a file of more bytes than a document may hold characters is not read
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > kMaxXmlChars) {
        return KSharedPtr();
    }
    QXmlStreamReader reader(&file);
    return fromXml(reader, true);
}

KSharedPtr CKIntent::fromXmlText(const QString& xml) {
    return readText(xml, Form::Attribute);
}

KSharedPtr CKIntent::fromTypedXmlText(const QString& xml) {
    if (xml.trimmed().isEmpty()) {
        return KSharedPtr();
    }
    return readText(xml, Form::Typed);
}

KSharedPtr CKIntent::fromPlainXmlText(const QString& xml) {
    return readText(xml, Form::Plain);
}
