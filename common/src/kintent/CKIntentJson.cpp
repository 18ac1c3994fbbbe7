// JSON record files: one compact JSON object per record.

#include <json/json.h>

#include <QFile>

#include <limits>
#include <memory>
#include <utility>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentBuilder.h"
#include "kintent/CKIntentJsonForm.h"
#include "kintent/CKIntentJsonStream.h"
#include "kintent/CKIntentRegistry.h"
#include "platform/CPlatform.h"

namespace {

const QString kJsonExtension = QStringLiteral(".json");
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

bool isStandardMember(const QString& name) {
    return CKIntent::standardMembers().contains(name);
}

QString stringOf(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end) || begin == nullptr) {
        return QString("");
    }
    return CKIntentJsonForm::fromUtf8(begin, end);
}

// a number that is an integer literal within 64 bits
bool isExactInteger(const Json::Value& value) {
    return value.type() == Json::intValue ||
           (value.type() == Json::uintValue &&
            value.asLargestUInt() <=
                static_cast<Json::LargestUInt>(std::numeric_limits<qlonglong>::max()));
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
            CKIntentJsonForm::appendDouble(out, value.toDouble());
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
        appendArray(out, *static_cast<const DoubleList*>(value.constData()),
                    CKIntentJsonForm::appendDouble);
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

// The tree reader: builds records from JSON that JsonCpp parsed. It reads
// what the one-pass reader (CKIntentJsonStream) leaves to it, and its
// reading is the one the one-pass reader must match.
class CKIntentJsonReader {
public:
    static KSharedPtr buildRecord(const Json::Value& object, const QString& className);

private:
    static void setArray(CKIntent* record, const QString& name, const Json::Value& array);
    static void setMember(CKIntent* record, const QString& name, const Json::Value& value);
};

// stores one array by the array rule; nulls and nested arrays are dropped
void CKIntentJsonReader::setArray(CKIntent* record, const QString& name, const Json::Value& array) {
    CKIntentJsonForm::CArray parts;
    for (const Json::Value& element : array) {
        switch (element.type()) {
            case Json::objectValue: {
                const KSharedPtr child = buildRecord(element, name);
                if (!child.isNull()) {
                    parts.addRecord(child);
                }
                break;
            }
            case Json::stringValue:
                parts.addString(stringOf(element));
                break;
            case Json::booleanValue:
                parts.addBool(element.asBool());
                break;
            case Json::intValue:
            case Json::uintValue:
            case Json::realValue:
                if (isExactInteger(element)) {
                    parts.addInteger(static_cast<qlonglong>(element.asLargestInt()));
                } else {
                    parts.addDouble(element.asDouble());
                }
                break;
            default:
                break;
        }
    }
    parts.store(record, name);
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
        setMember(record.data(), CKIntentJsonForm::fromUtf8(begin, end), *it);
    }
    return record;
}

KSharedPtr CKIntent::fromJsonValue(const Json::Value& value) {
    return CKIntentJsonReader::buildRecord(value, CKIntentJsonForm::rootClassName());
}

namespace {

// The record of a whole document that is one JSON object: read in one pass
// where the event reader can, by the tree reader where it declines. Null
// for anything else; *emptyRoot tells an object without members.
KSharedPtr readDocument(const QByteArray& text, bool* emptyRoot) {
    KSharedPtr record;
    if (CKIntentJsonStream::read(text, &record, emptyRoot)) {
        return record;
    }
    Json::Value root;
    if (!parseJson(text, &root) || !root.isObject()) {
        return KSharedPtr();
    }
    *emptyRoot = root.empty();
    return CKIntentJsonReader::buildRecord(root, CKIntentJsonForm::rootClassName());
}

}  // namespace

KSharedPtr CKIntent::fromJson(const QString& text) {
    if (text.isEmpty()) {
        return KSharedPtr();
    }
    bool emptyRoot = false;
    const KSharedPtr record = readDocument(text.toUtf8(), &emptyRoot);
    return emptyRoot ? KSharedPtr() : record;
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
    bool emptyRoot = false;
    KSharedPtr record = readDocument(text.toUtf8(), &emptyRoot);
    if (ok != nullptr) {
        *ok = !record.isNull();
    }
    return record;
}

bool CKIntent::deleteJsonFile(const QString& name) {
    return CGlobal::deleteFile(jsonFilePath(name));
}

QString CKIntent::keepDamagedFile(const QString& path, bool move) {
    const QString kept = path + DAMAGED_FILE_SUFFIX;
    const auto older = [&kept](int n) { return kept + QLatin1Char('.') + QString::number(n); };
    // the copies kept before move one name on, the oldest past the limit goes
    QFile::remove(older(kMaxDamagedCopies - 1));
    for (int n = kMaxDamagedCopies - 2; n >= 1; --n) {
        QFile::rename(older(n), older(n + 1));
    }
    QFile::rename(kept, older(1));
    const bool done = move ? QFile::rename(path, kept)
                           : QFile::copy(path, kept) &&
                                 QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner);
    return done ? kept : QString();
}
