// JSON record files: one compact JSON object per record.

#include <json/json.h>

#include <QLocale>
#include <QTextCodec>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentBuilder.h"
#include "kintent/CKIntentRegistry.h"
#include "platform/CPlatform.h"

namespace {

const QString kJsonExtension = QStringLiteral(".json");
// class name of the root record the reader builds
const QString kRootClassName = QStringLiteral("anonymous");
// record files hold the agent's state and credentials
constexpr int kRecordFileMode = 0600;

const char kHexDigits[] = "0123456789abcdef";

// Appends text as the inside of a JSON string: backslash, quote and every
// control character escaped, everything else (non-ASCII too) as itself.
void appendEscaped(QString& out, const QString& text) {
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    for (const QChar* c = begin; c != end; ++c) {
        const ushort code = c->unicode();
        if (code >= 0x20 && code != '"' && code != '\\') {
            out.append(*c);
            continue;
        }
        switch (code) {
            case '"':
                out.append(QLatin1String("\\\""));
                break;
            case '\\':
                out.append(QLatin1String("\\\\"));
                break;
            case '\n':
                out.append(QLatin1String("\\n"));
                break;
            case '\r':
                out.append(QLatin1String("\\r"));
                break;
            case '\t':
                out.append(QLatin1String("\\t"));
                break;
            case '\b':
                out.append(QLatin1String("\\b"));
                break;
            case '\f':
                out.append(QLatin1String("\\f"));
                break;
            default:
                out.append(QLatin1String("\\u00"));
                out.append(QLatin1Char(kHexDigits[code >> 4]));
                out.append(QLatin1Char(kHexDigits[code & 0xf]));
                break;
        }
    }
}

void appendQuoted(QString& out, const QString& text) {
    out.append(QLatin1Char('"'));
    appendEscaped(out, text);
    out.append(QLatin1Char('"'));
}

// The shortest text that reads back as the same double, always with a point
// or an exponent so that it reads back as a double and not as an integer.
// JSON has no infinities or NaN: they are written as null.
void appendDouble(QString& out, double value) {
    if (!std::isfinite(value)) {
        out.append(QLatin1String("null"));
        return;
    }
    const QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    out.append(text);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        out.append(QLatin1String(".0"));
    }
}

bool isStandardMember(const QString& name) {
    return CKIntent::standardMembers().contains(name);
}

QString fromUtf8(const char* begin, const char* end) {
    const int size = static_cast<int>(end - begin);
    if (size < 3 || static_cast<unsigned char>(begin[0]) != 0xef) {
        return QString::fromUtf8(begin, size);
    }
    // QString::fromUtf8 drops a leading U+FEFF, which is text here
    static QTextCodec* const s_utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return s_utf8->toUnicode(begin, size, &state);
}

QString stringOf(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end) || begin == nullptr) {
        return QString("");
    }
    return fromUtf8(begin, end);
}

// a number that is an integer literal within 64 bits
bool isExactInteger(const Json::Value& value) {
    return value.type() == Json::intValue ||
           (value.type() == Json::uintValue &&
            value.asLargestUInt() <=
                static_cast<Json::LargestUInt>(std::numeric_limits<qlonglong>::max()));
}

QString numberText(const Json::Value& value) {
    if (isExactInteger(value)) {
        return QString::number(static_cast<qlonglong>(value.asLargestInt()));
    }
    QString text;
    appendDouble(text, value.asDouble());
    return text;
}

std::unique_ptr<Json::CharReader> newReader() {
    // the default features (comments allowed, any root, last duplicate
    // wins), except that text after the document makes it damaged; set up
    // once, as laying down the defaults cost more than reading a small record
    static const std::unique_ptr<const Json::CharReaderBuilder> builder = []() {
        auto made = std::make_unique<Json::CharReaderBuilder>();
        (*made)["failIfExtra"] = true;
        return std::unique_ptr<const Json::CharReaderBuilder>(std::move(made));
    }();
    return std::unique_ptr<Json::CharReader>(builder->newCharReader());
}

// true only when the whole text is one valid JSON document
bool parseJson(const QByteArray& text, Json::Value* root) {
    const std::unique_ptr<Json::CharReader> reader = newReader();
    std::string errors;
    try {
        return reader->parse(text.constData(), text.constData() + text.size(), root, &errors);
    } catch (const std::exception&) {
        // the parser throws when nesting passes its limit
        return false;
    }
}

}  // namespace

// ---- writer ------------------------------------------------------------------------

namespace {

void appendRecord(QString& out, const CKIntent* record);

void appendBool(QString& out, bool value) {
    out.append(value ? QLatin1String("true") : QLatin1String("false"));
}

// "[" the elements, each written by appendElement, separated by "," "]"
template <class List, class AppendElement>
void appendArray(QString& out, const List& list, AppendElement appendElement) {
    out.append(QLatin1Char('['));
    for (int i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out.append(QLatin1Char(','));
        }
        appendElement(out, list.at(i));
    }
    out.append(QLatin1Char(']'));
}

// the value text of one attribute; false when it writes nothing
bool appendValue(QString& out, const QVariant& value) {
    const int type = value.userType();
    switch (type) {
        case QMetaType::Bool:
            appendBool(out, value.toBool());
            return true;
        case QMetaType::LongLong:
            out.append(QString::number(value.toLongLong()));
            return true;
        case QMetaType::Double:
            appendDouble(out, value.toDouble());
            return true;
        case QMetaType::QString: {
            const QString text = value.toString();
            if (text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
                out.append(QLatin1String("null"));
            } else {
                appendQuoted(out, text);
            }
            return true;
        }
        case QMetaType::QStringList:
            appendArray(out, value.toStringList(), appendQuoted);
            return true;
        default:
            break;
    }
    if (type == CKIntentRegistry::sharedPtrTypeId()) {
        const KSharedPtr child = value.value<KSharedPtr>();
        if (child.isNull()) {
            return false;
        }
        appendRecord(out, child.data());
        return true;
    }
    if (type == CKIntentRegistry::intentListTypeId()) {
        out.append(QLatin1Char('['));
        bool first = true;
        for (const KSharedPtr& element : *static_cast<const KIntentList*>(value.constData())) {
            if (element.isNull()) {
                continue;
            }
            if (!first) {
                out.append(QLatin1Char(','));
            }
            first = false;
            appendRecord(out, element.data());
        }
        out.append(QLatin1Char(']'));
        return true;
    }
    if (type == CKIntentRegistry::intListTypeId()) {
        appendArray(
            out, *static_cast<const IntList*>(value.constData()),
            [](QString& text, qlonglong element) { text.append(QString::number(element)); });
        return true;
    }
    if (type == CKIntentRegistry::doubleListTypeId()) {
        appendArray(out, *static_cast<const DoubleList*>(value.constData()), appendDouble);
        return true;
    }
    if (type == CKIntentRegistry::boolListTypeId()) {
        appendArray(out, *static_cast<const BoolList*>(value.constData()), appendBool);
        return true;
    }
    return false;
}

void appendRecord(QString& out, const CKIntent* record) {
    out.append(QLatin1Char('{'));
    bool first = true;
    for (const QString& name : record->attributeNames()) {
        if (isStandardMember(name)) {
            continue;
        }
        const QVariant* value = record->findAttribute(name);
        const int mark = out.size();
        if (!first) {
            out.append(QLatin1Char(','));
        }
        appendQuoted(out, name);
        out.append(QLatin1Char(':'));
        if (appendValue(out, *value)) {
            first = false;
        } else {
            // a value that writes nothing leaves no name and no separator
            out.truncate(mark);
        }
    }
    out.append(QLatin1Char('}'));
}

}  // namespace

QString CKIntent::toJson(const CKIntent* record) {
    QString out;
    if (record == nullptr) {
        return out;
    }
    appendRecord(out, record);
    return out;
}

// ---- reader --------------------------------------------------------------------------

// Builds records from parsed JSON.
class CKIntentJsonReader {
public:
    static KSharedPtr buildRecord(const Json::Value& object, const QString& className);

private:
    static void setArray(CKIntent* record, const QString& name, const Json::Value& array);
    static void setMember(CKIntent* record, const QString& name, const Json::Value& value);
};

// stores one array by the array rule: objects make a record list, strings
// and booleans a string list, whichever holds more (an empty array is an
// empty string list); an array of numbers alone is an integer list, or a
// double list when one of them is not an integer; numbers among strings go
// to the string list as their text; nulls and nested arrays are dropped
void CKIntentJsonReader::setArray(CKIntent* record, const QString& name, const Json::Value& array) {
    QStringList strings;
    KIntentList records;
    IntList integers;
    DoubleList doubles;
    bool allIntegers = true;
    for (const Json::Value& element : array) {
        switch (element.type()) {
            case Json::objectValue: {
                const KSharedPtr child = buildRecord(element, name);
                if (!child.isNull()) {
                    records.append(child);
                }
                break;
            }
            case Json::stringValue:
                strings.append(stringOf(element));
                break;
            case Json::booleanValue:
                strings.append(element.asBool() ? QStringLiteral("true") : QStringLiteral("false"));
                break;
            case Json::intValue:
            case Json::uintValue:
            case Json::realValue:
                if (isExactInteger(element)) {
                    integers.append(static_cast<qlonglong>(element.asLargestInt()));
                } else {
                    allIntegers = false;
                }
                doubles.append(element.asDouble());
                strings.append(numberText(element));
                break;
            default:
                break;
        }
    }
    if (!doubles.isEmpty() && strings.size() == doubles.size() && records.isEmpty()) {
        if (allIntegers) {
            record->setIntList(name, integers);
        } else {
            record->setDoubleList(name, doubles);
        }
        return;
    }
    if (strings.size() >= records.size()) {
        record->setStringList(name, strings);
    } else {
        CKIntentBuilder::adoptList(record, name, records);
    }
}

void CKIntentJsonReader::setMember(CKIntent* record, const QString& name,
                                   const Json::Value& value) {
    // a refusal by a declared member's kind keeps the declared value
    switch (value.type()) {
        case Json::nullValue:
            record->setString(name, QStringLiteral("null"));
            break;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            if (isExactInteger(value)) {
                record->setLongLong(name, static_cast<qlonglong>(value.asLargestInt()));
            } else {
                record->setDouble(name, value.asDouble());
            }
            break;
        case Json::stringValue:
            record->setString(name, stringOf(value));
            break;
        case Json::booleanValue:
            record->setBool(name, value.asBool());
            break;
        case Json::objectValue: {
            const KSharedPtr child = buildRecord(value, name);
            if (!child.isNull()) {
                CKIntentBuilder::adoptChild(record, name, child);
            }
            break;
        }
        case Json::arrayValue:
            setArray(record, name, value);
            break;
    }
}

KSharedPtr CKIntentJsonReader::buildRecord(const Json::Value& object, const QString& className) {
    if (!object.isObject()) {
        return KSharedPtr();
    }
    KSharedPtr record(CKIntent::createByClassName(className, true));
    if (record.isNull()) {
        return record;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        if (begin == nullptr) {
            continue;
        }
        setMember(record.data(), fromUtf8(begin, end), *it);
    }
    return record;
}

KSharedPtr CKIntent::fromJsonValue(const Json::Value& value) {
    return CKIntentJsonReader::buildRecord(value, kRootClassName);
}

KSharedPtr CKIntent::fromJson(const QString& text) {
    if (text.isEmpty()) {
        return KSharedPtr();
    }
    Json::Value root;
    if (!parseJson(text.toUtf8(), &root) || !root.isObject() || root.empty()) {
        return KSharedPtr();
    }
    return CKIntentJsonReader::buildRecord(root, kRootClassName);
}

// ---- record files ----------------------------------------------------------------------

QString CKIntent::jsonFilePath(const QString& name) {
    return CPlatform::hostPath(VITAL_DIRECTORY_PATH) + QLatin1Char('/') + name + kJsonExtension;
}

void CKIntent::saveToJsonFile(const KSharedPtr& record, const QString& name, bool* ok) {
    bool saved = false;
    if (!record.isNull()) {
        const QString path = jsonFilePath(name);
        const QByteArray document = toJson(record.data()).toUtf8();
        ORQ_LOG(LogLevel::Info, QStringLiteral("Writing to Metadata in File: %1").arg(path));
        // a reader never sees a partial file, and the old one stays when the
        // write fails
        saved = CGlobal::writeFileAtomically(path, document, kRecordFileMode);
    }
    if (ok != nullptr) {
        *ok = saved;
    }
}

KSharedPtr CKIntent::loadFromJsonFile(const QString& name, bool* ok) {
    if (ok != nullptr) {
        *ok = false;
    }
    QString text;
    if (!CGlobal::readTextFile(text, jsonFilePath(name)) || text.isEmpty()) {
        return KSharedPtr();
    }
    // a damaged file is a failure, never a partial record
    Json::Value root;
    if (!parseJson(text.toUtf8(), &root) || !root.isObject()) {
        return KSharedPtr();
    }
    KSharedPtr record = CKIntentJsonReader::buildRecord(root, kRootClassName);
    if (ok != nullptr) {
        *ok = !record.isNull();
    }
    return record;
}

bool CKIntent::deleteJsonFile(const QString& name) {
    return CGlobal::deleteFile(jsonFilePath(name));
}
