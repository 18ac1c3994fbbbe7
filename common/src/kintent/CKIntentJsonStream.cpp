#include "kintent/CKIntentJsonStream.h"

#include <QSet>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kintent/CKIntentBuilder.h"
#include "kintent/CKIntentJsonForm.h"
#include "platform/RapidJson.h"

namespace {

// JsonCpp refuses a member name of this length or more
constexpr rapidjson::SizeType kMaxNameBytes = 1u << 30;
// slots of the member-name cache
constexpr size_t kNameCacheSlots = 256;

// The members of one record are mostly the members of the record before
// it: each name is decoded once and its text shared by every record that
// holds it. A slot holds the last name that hashed to it.
class CNameCache {
public:
    CNameCache() : m_slots(kNameCacheSlots) {}

    QString name(const char* text, size_t length) {
        quint32 hash = 2166136261u;  // FNV-1a
        for (size_t i = 0; i < length; ++i) {
            hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
        }
        CSlot& slot = m_slots[hash % kNameCacheSlots];
        if (!slot.used || slot.bytes.size() != length ||
            std::memcmp(slot.bytes.data(), text, length) != 0) {
            slot.bytes.assign(text, length);
            slot.name = CKIntentJsonForm::fromUtf8(text, text + length);
            slot.used = true;
        }
        return slot.name;
    }

private:
    struct CSlot {
        std::string bytes;
        QString name;
        bool used = false;
    };
    std::vector<CSlot> m_slots;
};

// A number as the tree reader takes it: an integer literal within 64 bits
// exactly, anything else as the nearest double. False where the conversion
// finds it out of the doubles' range: the tree reader refuses a number
// beyond the largest double, and one that would become zero is left to it
// as well.
bool readNumber(const char* text, size_t length, bool* integer, qlonglong* whole, double* real) {
    const char* end = text + length;
    const bool negative = length > 0 && text[0] == '-';
    *integer =
        std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end;
    if (*integer) {
        quint64 magnitude = 0;
        bool fits = true;
        for (const char* c = text + (negative ? 1 : 0); c != end && fits; ++c) {
            const unsigned digit = static_cast<unsigned>(*c - '0');
            fits = magnitude <= (std::numeric_limits<quint64>::max() - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        const quint64 limit =
            negative ? quint64(1) << 63 : quint64(std::numeric_limits<qlonglong>::max());
        if (fits && magnitude <= limit) {
            if (!negative) {
                *whole = static_cast<qlonglong>(magnitude);
            } else {
                // -2^63 has no positive counterpart
                *whole = magnitude == 0 ? 0 : -static_cast<qlonglong>(magnitude - 1) - 1;
            }
            return true;
        }
        *integer = false;
    }
    const std::from_chars_result result = std::from_chars(text, end, *real);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(*real);
}

enum class FrameType { Object, Array, Skipped };

// an object or array being read
struct CFrame {
    FrameType type = FrameType::Skipped;
    // Object: the record it fills
    KSharedPtr record;
    // Object: the member being read; Array: the array's member name
    QString name;
    CKIntentJsonForm::CArray array;
    // Object of a record whose class declares members: the names read
    bool declared = false;
    QSet<QString> seen;
};

// Turns the reader's events into records by the same rules as the tree
// reader; an event it cannot handle exactly so stops the reading.
class CRecordEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CRecordEvents> {
public:
    KSharedPtr m_root;
    bool m_emptyRoot = false;

    bool Null() {
        if (m_depth == 0) {
            return false;
        }
        CFrame& frame = top();
        // arrays drop nulls
        if (frame.type == FrameType::Object) {
            frame.record->setString(frame.name, QStringLiteral("null"));
        }
        return true;
    }

    bool Bool(bool value) {
        if (m_depth == 0) {
            return false;
        }
        CFrame& frame = top();
        if (frame.type == FrameType::Object) {
            frame.record->setBool(frame.name, value);
        } else if (frame.type == FrameType::Array) {
            frame.array.addBool(value);
        }
        return true;
    }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        bool integer = false;
        qlonglong whole = 0;
        double real = 0;
        // a number the tree reader refuses refuses the whole document, even
        // inside an array that is dropped
        if (m_depth == 0 || !readNumber(text, length, &integer, &whole, &real)) {
            return false;
        }
        CFrame& frame = top();
        if (frame.type == FrameType::Object) {
            if (integer) {
                frame.record->setLongLong(frame.name, whole);
            } else {
                frame.record->setDouble(frame.name, real);
            }
        } else if (frame.type == FrameType::Array) {
            if (integer) {
                frame.array.addInteger(whole);
            } else {
                frame.array.addDouble(real);
            }
        }
        return true;
    }

    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        if (m_depth == 0) {
            return false;
        }
        CFrame& frame = top();
        if (frame.type == FrameType::Object) {
            frame.record->setString(frame.name, CKIntentJsonForm::fromUtf8(text, text + length));
        } else if (frame.type == FrameType::Array) {
            frame.array.addString(CKIntentJsonForm::fromUtf8(text, text + length));
        }
        return true;
    }

    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        if (length >= kMaxNameBytes) {
            return false;
        }
        CFrame& frame = top();
        if (frame.type != FrameType::Object) {
            return true;
        }
        frame.name = m_names.name(text, length);
        // The tree reader applies only the last of repeated names. A record
        // of no declared members holds every name read so far (an empty name
        // is stored nowhere, so its repeats do not matter).
        if (frame.declared) {
            const int before = frame.seen.size();
            frame.seen.insert(frame.name);
            return frame.seen.size() != before;
        }
        return !frame.record->hasAttribute(frame.name);
    }

    bool StartObject() {
        if (m_depth >= CKIntentJsonStream::kMaxDepth) {
            return false;
        }
        if (m_depth > 0 && top().type == FrameType::Skipped) {
            push(FrameType::Skipped, QString());
            return true;
        }
        // a record is named after its member (for an array element, the
        // array's member); the root is "anonymous"
        const QString className = m_depth == 0 ? CKIntentJsonForm::rootClassName() : top().name;
        KSharedPtr record(CKIntent::createByClassName(className, true));
        if (record.isNull()) {
            return false;
        }
        CFrame& frame = push(FrameType::Object, QString());
        frame.declared = !CKIntentBuilder::isEmpty(record.data());
        frame.record = std::move(record);
        return true;
    }

    bool EndObject(rapidjson::SizeType members) {
        CFrame& frame = top();
        const FrameType type = frame.type;
        KSharedPtr record = std::move(frame.record);
        pop();
        if (type == FrameType::Skipped) {
            return true;
        }
        if (m_depth == 0) {
            m_root = record;
            m_emptyRoot = members == 0;
            return true;
        }
        CFrame& parent = top();
        if (parent.type == FrameType::Object) {
            CKIntentBuilder::adoptChild(parent.record.data(), parent.name, record);
        } else {
            parent.array.addRecord(record);
        }
        return true;
    }

    bool StartArray() {
        if (m_depth == 0 || m_depth >= CKIntentJsonStream::kMaxDepth) {
            return false;
        }
        // arrays nested in arrays are dropped, with all they hold
        if (top().type == FrameType::Object) {
            push(FrameType::Array, top().name);
        } else {
            push(FrameType::Skipped, QString());
        }
        return true;
    }

    bool EndArray(rapidjson::SizeType /*elements*/) {
        CFrame& frame = top();
        if (frame.type == FrameType::Array) {
            frame.array.store(m_frames[m_depth - 2].record.data(), frame.name);
        }
        pop();
        return true;
    }

private:
    CFrame& top() { return m_frames[m_depth - 1]; }

    // frames are kept for the next object or array of their depth; name is
    // a copy, as it may come from a frame that a growing stack moves
    CFrame& push(FrameType type, QString name) {
        if (m_depth == static_cast<int>(m_frames.size())) {
            m_frames.emplace_back();
        }
        CFrame& frame = m_frames[m_depth++];
        frame.type = type;
        frame.name = std::move(name);
        return frame;
    }

    void pop() {
        CFrame& frame = top();
        frame.record.reset();
        frame.array = CKIntentJsonForm::CArray();
        frame.declared = false;
        frame.seen.clear();
        --m_depth;
    }

    std::vector<CFrame> m_frames;
    int m_depth = 0;
    CNameCache m_names;
};

}  // namespace

bool CKIntentJsonStream::read(const QByteArray& text, KSharedPtr* record, bool* emptyRoot) {
    CRecordEvents events;
    rapidjson::Reader reader;
    // the text ends at its terminating NUL, as for the tree reader, which
    // takes a NUL between values for the end of the document
    rapidjson::StringStream stream(text.constData());
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, events);
    if (result.IsError() || events.m_root.isNull()) {
        return false;
    }
    *record = events.m_root;
    *emptyRoot = events.m_emptyRoot;
    return true;
}
