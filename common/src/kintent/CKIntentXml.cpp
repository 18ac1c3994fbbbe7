#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "kintent/CKIntent.h"
#include "kintent/CKIntentKind.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// the attribute form marks XML attributes and an element's own text by
// these parts of a member name
const QString kAttrMark = QStringLiteral("__attr");
const QString kValueMark = QStringLiteral("__value");
const QString kAnonymousClass = QStringLiteral("anonymous");

// the typed form's vocabulary
const QString kRecordElement = QStringLiteral("CKIntent");
const QString kMemberElement = QStringLiteral("Member");
const QString kClassAttribute = QStringLiteral("CType");
const QString kNameAttribute = QStringLiteral("Name");
const QString kTypeAttribute = QStringLiteral("Type");
const QString kNullClass = QStringLiteral("NULL");
const QString kTypeLongLong = QStringLiteral("LongLong");
const QString kTypeBool = QStringLiteral("Bool");
const QString kTypeDouble = QStringLiteral("Double");
const QString kTypeString = QStringLiteral("String");
const QString kTypeStringList = QStringLiteral("StringList");
const QString kTypeIntList = QStringLiteral("IntList");
const QString kTypeDoubleList = QStringLiteral("DoubleList");
const QString kTypeBoolList = QStringLiteral("BoolList");
const QString kTypeIntentList = QStringLiteral("KIntentList");
const QString kTypeChild = QStringLiteral("CKIntent");
const QString kStringEntry = QStringLiteral("string");
const QString kIntEntry = QStringLiteral("qlonglong");
const QString kDoubleEntry = QStringLiteral("double");
const QString kBoolEntry = QStringLiteral("bool");
const QString kRecordEntry = QStringLiteral("ckintent");

constexpr int kIndent = 2;
// elements (records in the typed form) nested deeper than this are refused:
// the readers and the records they build recurse once per level, and the
// JSON reader stops at the same depth
constexpr int kMaxDepth = 1000;
// doubles as printf's %g: six significant digits
constexpr int kDoublePrecision = 6;

Kind kindOf(const CKIntent* record, const QString& name) {
    const QVariant* value = record->findAttribute(name);
    if (value != nullptr && value->userType() == QMetaType::Int) {
        return Kind::LongLong;
    }
    return kindOf(value);
}

QString doubleText(double value) {
    return QString::number(value, 'g', kDoublePrecision);
}
QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// true for an integer above 0 or "true" in any letter case
bool textToBool(const QString& text) {
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    return (ok && number > 0) || text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

bool readFailed(const QXmlStreamReader& reader) {
    return reader.hasError() || reader.tokenType() == QXmlStreamReader::Invalid;
}

// Moves to the start of the root element: past the document start and
// whatever stands before the first element (comments, a DTD, white space).
bool toRootElement(QXmlStreamReader& reader) {
    while (!reader.atEnd() && !readFailed(reader)) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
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

// ---- attribute form: writer ----------------------------------------------------

void writeAttributeForm(QXmlStreamWriter& writer, const CKIntent* record, const QString& element) {
    writer.writeStartElement(element);
    const QStringList names = record->attributeNames();
    // XML attributes must come before any content
    for (const QString& name : names) {
        if (name.contains(kAttrMark)) {
            QString attribute = name;
            attribute.remove(kAttrMark);
            bool ok = false;
            writer.writeAttribute(attribute, record->getString(name, &ok));
        }
    }
    const QStringList& standard = CKIntent::standardMembers();
    for (const QString& name : names) {
        if (name.contains(kAttrMark) || standard.contains(name)) {
            continue;
        }
        bool ok = false;
        switch (kindOf(record, name)) {
            case Kind::LongLong:
                writer.writeTextElement(name, QString::number(record->getLongLong(name, &ok)));
                break;
            case Kind::Bool:
                writer.writeTextElement(name, boolText(record->getBool(name, &ok)));
                break;
            case Kind::Double:
                writer.writeTextElement(name, doubleText(record->getDouble(name, &ok)));
                break;
            case Kind::String:
                if (name.contains(kValueMark)) {
                    writer.writeCharacters(record->getString(name, &ok));
                } else {
                    writer.writeTextElement(name, record->getString(name, &ok));
                }
                break;
            case Kind::StringList:
                for (const QString& entry : record->getStringList(name, &ok)) {
                    writer.writeStartElement(name);
                    // the writer splits a "]]>" inside the text over two sections
                    writer.writeCDATA(entry);
                    writer.writeEndElement();
                }
                break;
            case Kind::IntList:
                for (qlonglong entry : record->getIntList(name, &ok)) {
                    writer.writeTextElement(name, QString::number(entry));
                }
                break;
            case Kind::DoubleList:
                for (double entry : record->getDoubleList(name, &ok)) {
                    writer.writeTextElement(name, doubleText(entry));
                }
                break;
            case Kind::BoolList:
                for (bool entry : record->getBoolList(name, &ok)) {
                    writer.writeTextElement(name, boolText(entry));
                }
                break;
            case Kind::IntentList:
                for (const KSharedPtr& entry : record->getIntentList(name, &ok)) {
                    if (entry) {
                        writeAttributeForm(writer, entry.data(), name);
                    }
                }
                break;
            case Kind::Child: {
                const KSharedPtr child = record->getChild(name, &ok);
                if (child) {
                    writeAttributeForm(writer, child.data(), name);
                }
                break;
            }
            case Kind::None:
            case Kind::Other:
                break;
        }
    }
    writer.writeEndElement();
}

// ---- typed form: writer -----------------------------------------------------------

void writeTypedForm(QXmlStreamWriter& writer, const CKIntent* record) {
    writer.writeStartElement(kRecordElement);
    writer.writeAttribute(kClassAttribute, record->className());
    for (const QString& name : record->attributeNames()) {
        const QVariant* value = record->findAttribute(name);
        if (value == nullptr || !value->isValid()) {
            continue;
        }
        writer.writeStartElement(kMemberElement);
        writer.writeAttribute(kNameAttribute, name);
        bool ok = false;
        switch (kindOf(record, name)) {
            case Kind::LongLong:
                writer.writeAttribute(kTypeAttribute, kTypeLongLong);
                writer.writeCharacters(QString::number(record->getLongLong(name, &ok)));
                break;
            case Kind::Bool:
                writer.writeAttribute(kTypeAttribute, kTypeBool);
                writer.writeCharacters(record->getBool(name, &ok) ? QStringLiteral("True")
                                                                  : QStringLiteral("False"));
                break;
            case Kind::Double:
                writer.writeAttribute(kTypeAttribute, kTypeDouble);
                writer.writeCharacters(doubleText(record->getDouble(name, &ok)));
                break;
            case Kind::String:
                writer.writeAttribute(kTypeAttribute, kTypeString);
                writer.writeCDATA(record->getString(name, &ok));
                break;
            case Kind::StringList:
                writer.writeAttribute(kTypeAttribute, kTypeStringList);
                for (const QString& entry : record->getStringList(name, &ok)) {
                    writer.writeStartElement(kStringEntry);
                    writer.writeCDATA(entry);
                    writer.writeEndElement();
                }
                break;
            case Kind::IntList:
                writer.writeAttribute(kTypeAttribute, kTypeIntList);
                for (qlonglong entry : record->getIntList(name, &ok)) {
                    writer.writeTextElement(kIntEntry, QString::number(entry));
                }
                break;
            case Kind::DoubleList:
                writer.writeAttribute(kTypeAttribute, kTypeDoubleList);
                for (double entry : record->getDoubleList(name, &ok)) {
                    writer.writeTextElement(kDoubleEntry, doubleText(entry));
                }
                break;
            case Kind::BoolList:
                writer.writeAttribute(kTypeAttribute, kTypeBoolList);
                for (bool entry : record->getBoolList(name, &ok)) {
                    writer.writeTextElement(kBoolEntry, boolText(entry));
                }
                break;
            case Kind::IntentList:
                writer.writeAttribute(kTypeAttribute, kTypeIntentList);
                for (const KSharedPtr& entry : record->getIntentList(name, &ok)) {
                    if (entry) {
                        writeTypedForm(writer, entry.data());
                    }
                }
                break;
            case Kind::Child: {
                writer.writeAttribute(kTypeAttribute, kTypeChild);
                const KSharedPtr child = record->getChild(name, &ok);
                if (child) {
                    writeTypedForm(writer, child.data());
                }
                break;
            }
            case Kind::None:
            case Kind::Other:
                break;
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// ---- attribute form: reader ------------------------------------------------------

// Stores element `name` (a record, or its text when it is text only) into
// its parent, merging a repeated element into a list.
void storeAttributeElement(CKIntent* parent, const QString& name, const KSharedPtr& record,
                           const QString& text) {
    bool ok = false;
    switch (kindOf(parent, name)) {
        case Kind::None:
            if (record) {
                parent->setChild(name, record, false);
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
                const KIntentList list = {parent->getChild(name, &ok), record};
                parent->removeAttribute(name);
                parent->setIntentList(name, list, false);
            }
            break;
        case Kind::IntentList:
            if (record) {
                parent->appendToIntentList(name, record, false);
            }
            break;
        default:
            break;
    }
}

// Reads the element the reader stands on (its start tag) up to its end tag.
// record is made when the element holds child elements or XML attributes;
// text is all its character data outside child elements.
void readAttributeElement(QXmlStreamReader& reader, KSharedPtr& record, QString& text, bool& failed,
                          int depth) {
    if (depth > kMaxDepth) {
        failed = true;
        return;
    }
    const QString name = reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    while (!failed) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (readFailed(reader)) {
            failed = true;
            return;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (!record) {
                record = KSharedPtr(new CKIntent(name));
            }
            const QString childName = reader.name().toString();
            KSharedPtr child;
            QString childText;
            readAttributeElement(reader, child, childText, failed, depth + 1);
            if (!failed) {
                storeAttributeElement(record.data(), childName, child, childText);
            }
        } else if (token == QXmlStreamReader::Characters) {
            text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        }
    }
    if (failed || attributes.isEmpty()) {
        return;
    }
    if (!record) {
        record = KSharedPtr(new CKIntent(name));
    }
    for (const QXmlStreamAttribute& attribute : attributes) {
        record->setString(attribute.name().toString() + kAttrMark, attribute.value().toString());
    }
    if (!text.isEmpty()) {
        record->setString(name + kValueMark, text);
    }
}

KSharedPtr anonymousRecord(const QString& rootName, const QString& text) {
    KSharedPtr record(new CKIntent(kAnonymousClass));
    record->setString(rootName, text);
    return record;
}

// ---- typed form: reader ------------------------------------------------------------

KSharedPtr readTypedBody(QXmlStreamReader& reader, bool& failed, int depth);

// the reader stands on a start tag; null when it is no "CKIntent" element
KSharedPtr readTypedRecord(QXmlStreamReader& reader, bool& failed, int depth) {
    if (reader.name() != kRecordElement) {
        reader.skipCurrentElement();
        return KSharedPtr();
    }
    return readTypedBody(reader, failed, depth);
}

// reads entries up to the end of the Member element; each entry start tag
// named entryName is handed to take
template <class Take>
void readTypedEntries(QXmlStreamReader& reader, const QString& entryName, bool& failed, Take take) {
    while (!failed) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (readFailed(reader)) {
            failed = true;
            return;
        }
        if (token == QXmlStreamReader::EndElement) {
            return;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name().toString().toLower() == entryName) {
                take();
            } else {
                reader.skipCurrentElement();
            }
        }
    }
}

void readTypedMember(QXmlStreamReader& reader, CKIntent* record, bool& failed, int depth) {
    const QXmlStreamAttributes attributes = reader.attributes();
    if (!attributes.hasAttribute(kNameAttribute) || !attributes.hasAttribute(kTypeAttribute)) {
        reader.skipCurrentElement();
        return;
    }
    const QString name = attributes.value(kNameAttribute).toString();
    const QString type = attributes.value(kTypeAttribute).toString();
    const auto entryText = [&]() {
        return reader.readElementText(QXmlStreamReader::SkipChildElements);
    };
    bool ok = false;
    if (type == kTypeBool) {
        record->setBool(name, textToBool(entryText()));
    } else if (type == kTypeDouble) {
        const double value = entryText().toDouble(&ok);
        if (ok)
            record->setDouble(name, value);
    } else if (type == kTypeLongLong) {
        const qlonglong value = entryText().toLongLong(&ok, 10);
        if (ok)
            record->setLongLong(name, value);
    } else if (type == kTypeString) {
        record->setString(name, entryText());
    } else if (type == kTypeStringList) {
        QStringList list;
        readTypedEntries(reader, kStringEntry, failed, [&] { list.append(entryText()); });
        record->setStringList(name, list);
    } else if (type == kTypeIntList) {
        IntList list;
        readTypedEntries(reader, kIntEntry, failed, [&] {
            const qlonglong value = entryText().toLongLong(&ok, 10);
            if (ok)
                list.append(value);
        });
        record->setIntList(name, list);
    } else if (type == kTypeDoubleList) {
        DoubleList list;
        readTypedEntries(reader, kDoubleEntry, failed, [&] {
            const double value = entryText().toDouble(&ok);
            if (ok)
                list.append(value);
        });
        record->setDoubleList(name, list);
    } else if (type == kTypeBoolList) {
        BoolList list;
        readTypedEntries(reader, kBoolEntry, failed, [&] { list.append(textToBool(entryText())); });
        record->setBoolList(name, list);
    } else if (type == kTypeIntentList) {
        KIntentList list;
        readTypedEntries(reader, kRecordEntry, failed, [&] {
            const KSharedPtr entry = readTypedBody(reader, failed, depth + 1);
            if (entry && !failed)
                list.append(entry);
        });
        record->setIntentList(name, list, false);
    } else if (type == kTypeChild) {
        bool taken = false;
        while (!failed) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (readFailed(reader)) {
                failed = true;
            } else if (token == QXmlStreamReader::EndElement) {
                break;
            } else if (token == QXmlStreamReader::StartElement) {
                if (taken) {
                    reader.skipCurrentElement();
                    continue;
                }
                taken = true;
                const KSharedPtr child = readTypedRecord(reader, failed, depth + 1);
                // a failed read gives nothing, so nothing more is copied
                if (child && !failed)
                    record->setChild(name, child, false);
            }
        }
    } else {
        reader.skipCurrentElement();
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
    while (!failed) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (readFailed(reader)) {
            failed = true;
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        } else if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == kMemberElement && record) {
                readTypedMember(reader, record.data(), failed, depth);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    return record;
}

// ---- plain form: reader --------------------------------------------------------------

void storePlainElement(CKIntent* parent, const QString& name, const KSharedPtr& record,
                       const QString& text) {
    bool ok = false;
    switch (kindOf(parent, name)) {
        case Kind::None:
            if (record) {
                parent->setChild(name, record, false);
            } else {
                parent->setString(name, text);
            }
            break;
        case Kind::Bool:
            parent->setBool(name, textToBool(text));
            break;
        case Kind::LongLong: {
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                parent->setLongLong(name, value);
            break;
        }
        case Kind::Double: {
            const double value = text.toDouble(&ok);
            if (ok)
                parent->setDouble(name, value);
            break;
        }
        case Kind::IntList: {
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                parent->appendToIntList(name, value);
            break;
        }
        case Kind::DoubleList: {
            const double value = text.toDouble(&ok);
            if (ok)
                parent->appendToDoubleList(name, value);
            break;
        }
        case Kind::BoolList:
            parent->appendToBoolList(name, textToBool(text));
            break;
        case Kind::String: {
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
                    parent->setChild(name, record, false);
                    break;
                }
                const KIntentList list = {old, record};
                parent->removeAttribute(name);
                parent->setIntentList(name, list, false);
            }
            break;
        case Kind::IntentList:
            if (record) {
                parent->appendToIntentList(name, record, false);
            }
            break;
        case Kind::Other:
            break;
    }
}

void readPlainElement(QXmlStreamReader& reader, KSharedPtr& record, QString& text, bool& failed,
                      int depth) {
    if (depth > kMaxDepth) {
        failed = true;
        return;
    }
    const QString name = reader.name().toString();
    while (!failed) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (readFailed(reader)) {
            failed = true;
            return;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (!record) {
                record = KSharedPtr(CKIntent::createByClassName(name, true));
            }
            const QString childName = reader.name().toString();
            KSharedPtr child;
            QString childText;
            readPlainElement(reader, child, childText, failed, depth + 1);
            if (!failed && record) {
                storePlainElement(record.data(), childName, child, childText);
            }
        } else if (token == QXmlStreamReader::Characters) {
            // the last piece of text counts
            text = reader.text().toString();
        } else if (token == QXmlStreamReader::EndElement) {
            return;
        }
    }
}

enum class Form { Attribute, Typed, Plain };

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
        if (form == Form::Attribute) {
            readAttributeElement(reader, record, text, failed, 1);
        } else {
            readPlainElement(reader, record, text, failed, 1);
        }
        if (!failed && !record) {
            record = anonymousRecord(rootName, text);
        }
    }
    if (failed || readFailed(reader) || !restIsWellFormed(reader)) {
        return KSharedPtr();
    }
    return record;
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
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return KSharedPtr();
    }
    QXmlStreamReader reader(&file);
    return fromXml(reader, true);
}

KSharedPtr CKIntent::fromXmlText(const QString& xml) {
    if (xml.isEmpty()) {
        return KSharedPtr();
    }
    QXmlStreamReader reader(xml);
    return fromXml(reader, true);
}

KSharedPtr CKIntent::fromTypedXmlText(const QString& xml) {
    if (xml.trimmed().isEmpty()) {
        return KSharedPtr();
    }
    QXmlStreamReader reader(xml);
    return fromXml(reader, false);
}

KSharedPtr CKIntent::fromPlainXmlText(const QString& xml) {
    if (xml.isEmpty()) {
        return KSharedPtr();
    }
    QXmlStreamReader reader(xml);
    return readDocument(reader, Form::Plain);
}
