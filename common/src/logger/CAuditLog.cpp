/*
 * Sends log and event records to the controller's event log through an installed IAuditLogBackend,
 * and copies events to syslog. The start has a fixed order: start the library, allocate a class,
 * register the feeder; only then is m_initialized set. A text then passes through SendRecord,
 * which cuts it into chunks, and SendChunk, which picks a code type, has RegisterCodeType describe
 * it and hands over the payload. A failed description or a replaced backend clears m_initialized,
 * and the next record meant for the controller leads back to Init. Only the backend pointer is
 * atomic, so calls on one object must not overlap.
 */
#include "logger/CAuditLog.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstring>

#include "global/CGlobal.h"
#include "logger/CSystemLog.h"

namespace {

// Shared by all audit log objects. Each object also keeps the pointer it started with in
// m_library, so that it can tell when the installed operations are no longer its own.
std::atomic<IAuditLogBackend*> s_backend{nullptr};

// the 96-byte description of a code type or of one of its fields
constexpr size_t kDescriptionBytes = 96;
constexpr uint8_t kCodeDescription = 0x84;
constexpr uint8_t kFieldBits = 0x0C;  // a field description: 0x8C
constexpr size_t kNameOffset = 8;
// The name takes bytes 8 to 94. Byte 95, the last one, keeps the zero it was initialised with, so
// even a name cut at 87 bytes ends in a NUL.
constexpr size_t kNameBytes = 87;

// chunk markers of log records
constexpr char kFirstChunk = 1;
constexpr char kMiddleChunk = 2;
constexpr char kLastChunk = 3;

// The place in the list gives the field its number, counted from 0 in RegisterCodeType.
struct Field {
    const char* name;
    uint8_t type;  // 1 a NUL-terminated text, 2 binary of the size
    uint8_t size;
};

// The order is that of the payload SendChunk builds: two flag bytes, the source id, the text. A
// change here needs the same change there, or the controller is told of another layout than it
// receives.
const QList<Field> kLogFields = {
    {"Installation Flags", 2, 2}, {"Installation GUID", 1, 0}, {"Installation Data", 1, 0}};
// Without the flag bytes, nothing in an event record tells which part of a longer text it holds.
const QList<Field> kEventFields = {{"Installation GUID", 1, 0}, {"Event Data", 1, 0}};

// Init copies row i into m_codeTypes[i] and runs to the size of that array, so a new code type
// needs both a row here and a larger array.
struct CodeTypeRow {
    uint32_t code;
    const char* name;
    uint32_t severity;
};

// in the order the object keeps them
const CodeTypeRow kCodeTypes[] = {
    {CAuditLog::CriticalEvent, "ORQ Critical Event", 1},
    {CAuditLog::WarningEvent, "ORQ Warning Event", 2},
    {CAuditLog::Information, "ORQ Information Logs", 3},
    {CAuditLog::ComponentInstallation, "ORQ Component Installation Logs", 5},
    {CAuditLog::OnDemand, "ORQ OnDemand Logs", 5},
    {CAuditLog::Service, "ORQ Service Logs", 5},
    {CAuditLog::Installer, "ORQ Installer Logs", 5},
};

// Chooses between the two field lists. These are the codes SendChunk uses for its event form,
// which keeps description and payload in step.
bool isEventType(uint32_t code) {
    return code == CAuditLog::Information || code == CAuditLog::WarningEvent ||
           code == CAuditLog::CriticalEvent;
}

// The whole name area is cleared first because RegisterCodeType reuses one record: a short field
// name would otherwise keep the tail of the longer name before it.
void putName(uint8_t* record, const char* name) {
    std::memset(record + kNameOffset, 0, kNameBytes);
    std::memcpy(record + kNameOffset, name, strnlen(name, kNameBytes));
}

// the text added to a component's name for an installation result
QString resultText(int result) {
    if (result == 0) {
        return QStringLiteral(" Installation Success");
    }
    if (result < 0) {
        return QStringLiteral(" Installation Failed");
    }
    if (result == 1) {
        return QStringLiteral(" Installation Success, Reboot Required");
    }
    if (result == 2) {
        return QStringLiteral(" Installation not needed, Upto Date");
    }
    // Other positive results add nothing and leave the component's name alone.
    return QString();
}

// The text in chunks of at most room bytes of UTF-8, cut between
// characters, never inside one: a record must not end in half a character,
// nor grow past what the controller takes. An empty text is one empty chunk.
QList<QByteArray> chunksOf(const QByteArray& text, int room) {
    QList<QByteArray> chunks;
    int at = 0;
    // The body runs before the test, which is what gives an empty text its one chunk.
    do {
        int length = qMin(room, text.size() - at);
        if (at + length < text.size()) {
            // back to the start of the character the cut would split
            int cut = length;
            // Looks at the first byte after the cut: a UTF-8 continuation byte (10xxxxxx) there
            // means that the cut splits a character. With room 4 and three ASCII letters followed
            // by a two-byte character, the cut moves from 4 back to 3, and the chunks are 3 and 2
            // bytes long.
            while (cut > 0 && (uchar(text[at + cut]) & 0xC0) == 0x80) {
                --cut;
            }
            // When no character start is found the full length is kept, since a length of 0 would
            // leave the position unmoved and the loop would not end.
            length = cut > 0 ? cut : length;
        }
        chunks.append(text.mid(at, length));
        at += length;
    } while (at < text.size());
    return chunks;
}

}  // namespace

CAuditLog::CAuditLog() : QObject(nullptr) {
    Init();
}

CAuditLog::~CAuditLog() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In cleanup of AuditLog"));
    // The feeder has to be unregistered before endLibrary() drops the operations this goes
    // through. If the backend was replaced meanwhile, library() gives null and neither call is
    // made.
    if (m_initialized && library() != nullptr) {
        if (m_feederHandle != 0) {
            const int32_t result = library()->unregisterTallyboxFeeder(m_feederHandle);
            if (result != 0) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("UnregisterTallyboxFeeder failed %1").arg(result));
            }
        }
        m_feederHandle = 0;
    }
    m_initialized = false;
    // ended once, whether or not the feeder was still registered, so the
    // channel it holds is closed with the audit log
    endLibrary();
}

// Asks library() and not m_library, so operations that have been replaced are not called. Clearing
// the pointer makes a second call do nothing.
void CAuditLog::endLibrary() {
    if (library() != nullptr) {
        m_library->terminateTallyboxLibrary();
        m_library = nullptr;
    }
}

void CAuditLog::setBackend(IAuditLogBackend* backend) {
    s_backend.store(backend);
}

void CAuditLog::Init() {
    // every code type is described to the controller again before its next record
    for (size_t i = 0; i < m_codeTypes.size(); ++i) {
        // The fresh entry also has registered set to false, so after a new start a record goes out
        // only once its type has been described again.
        m_codeTypes[i] = std::make_unique<CodeTypeDescription>(CodeTypeDescription{
            kCodeTypes[i].severity, QString::fromLatin1(kCodeTypes[i].name), kCodeTypes[i].code});
    }
    InitFeeders();
}

IAuditLogBackend* CAuditLog::library() {
    // operations replaced or removed since the library was started are gone:
    // nothing of them is called again, and the next start uses what stands
    if (m_library != nullptr && m_library != s_backend.load()) {
        // Just forgotten, without terminateTallyboxLibrary(), because the replaced object may no
        // longer exist.
        m_library = nullptr;
        m_initialized = false;
    }
    return m_library;
}

void CAuditLog::InitFeeders() {
    // A library that is still running is kept; after a failed description only the class and the
    // feeder are set up again.
    if (library() == nullptr) {
        IAuditLogBackend* backend = s_backend.load();
        if (backend == nullptr || !backend->initTallyboxLibrary()) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("InitTallyboxLibrary failed"));
            ORQ_LOG(LogLevel::Error, QStringLiteral("Initialize tallybox lib failed"));
            return;
        }
        m_library = backend;
    }
    // Registration passes on the class number that AllocateClass stores, so it must come second
    // and is skipped when there is none.
    if (!AllocateClass() || !RegisterFeeder()) {
        // ended again, so the next start opens a fresh channel: a controller
        // out of reach now may be there for the next record
        endLibrary();
        return;
    }
    m_initialized = true;
}

bool CAuditLog::AllocateClass() {
    m_classNumber = library()->allocateTallyboxClass(kFeederName);
    if (m_classNumber == -1) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("AllocateTallyboxClass failed"));
        ORQ_LOG(LogLevel::Error, QStringLiteral("KXORQ Allocation class Failed"));
        return false;
    }
    return true;
}

bool CAuditLog::RegisterFeeder() {
    const int32_t result = library()->registerTallyboxFeeder(
        kFeederName, m_classNumber, kFeederFlags, kRecordSize, &m_feederHandle);
    if (result != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("RegisterTallyboxFeeder failed %1").arg(result));
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
        return false;
    }
    return true;
}

// Null for a code without an entry. The result stays owned by m_codeTypes and is valid until the
// next Init replaces the entries.
CAuditLog::CodeTypeDescription* CAuditLog::codeType(uint32_t code) const {
    for (const auto& type : m_codeTypes) {
        if (type != nullptr && type->code == code) {
            return type.get();
        }
    }
    return nullptr;
}

// Makes its calls in order, each only if those before it gave 0: the code type, its fields one by
// one, then setTallyboxFeederCode. One buffer serves all descriptions, so bytes 1, 2 and 6 set for
// the code type go out with each field too.
void CAuditLog::RegisterCodeType(CodeTypeDescription& type) {
    uint8_t record[kDescriptionBytes] = {};
    record[0] = kCodeDescription;
    record[1] = uint8_t(m_classNumber);
    record[2] = uint8_t(type.code);
    record[4] = uint8_t(type.severity & 0x0F);
    record[6] = 1;
    putName(record, type.name.toLatin1().constData());
    bool described = false;
    if (library() != nullptr) {
        const int32_t result =
            library()->describeTallyboxCode(m_feederHandle, kDescriptionBytes, record);
        if (result != 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("DescribeTallyboxCode failed %1").arg(result));
        }
        described = result == 0;
    }
    if (described) {
        record[0] |= kFieldBits;
        // Byte 3 is the field's number; it goes up only after the field was accepted.
        record[3] = 0;
        for (const Field& field : isEventType(type.code) ? kEventFields : kLogFields) {
            // The low half keeps the severity and the high half takes the field type. For
            // ComponentInstallation, severity 5, the flags field gives 0x05 | 2 << 4 = 0x25 and
            // the text fields give 0x15.
            record[4] = uint8_t((type.severity & 0x0F) | field.type << 4);
            record[5] = field.size;
            putName(record, field.name);
            if (!UploadFieldDescriptor(record)) {
                described = false;
                break;
            }
            ++record[3];
        }
    }
    if (described) {
        const int32_t result = library()->setTallyboxFeederCode(m_feederHandle, type.code);
        if (result != 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("SetTallyboxFeederCode failed %1").arg(result));
        }
        described = result == 0;
    }
    if (described) {
        type.registered = true;
        return;
    }
    // Makes the next logging call run Init, or lets logEvent do so within the same call.
    m_initialized = false;
    if (!type.registered) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Describe code failed."));
    }
}

// Result 5 leads to one new registration and one more attempt; a second 5 counts as a failure, so
// this cannot go round in circles. The new handle is kept in the member, and the caller's
// remaining fields use it.
bool CAuditLog::UploadFieldDescriptor(uint8_t* record) {
    int32_t result = library()->describeTallyboxField(m_feederHandle, kDescriptionBytes, record);
    if (result == 5) {
        // the controller no longer knows the feeder: registered once more, then again
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        m_feederHandle = -1;
        if (!AllocateClass()) {
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("UploadFieldDescriptor: DescribeTallyboxField failed %1").arg(5));
            return false;
        }
        if (!RegisterFeeder()) {
            return false;
        }
        result = library()->describeTallyboxField(m_feederHandle, kDescriptionBytes, record);
    }
    if (result == 0) {
        return true;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("UploadFieldDescriptor: DescribeTallyboxField failed %1").arg(result));
    return false;
}

// In log form value is a kind, in event form a result, so the same number differs in meaning: 1
// selects ComponentInstallation in the first and WarningEvent in the second. Returns 0 only when
// the backend reported success for the chunk.
int CAuditLog::SendChunk(int value, const QByteArray& chunk, const QByteArray& sourceId, int index,
                         int count, bool eventForm) {
    QByteArray payload;
    if (!eventForm) {
        payload.append('\0');
        // The test for the last chunk comes first: a text in one piece is marked 3, not 1, while
        // three pieces are marked 1, 2, 3.
        payload.append(index == count ? kLastChunk : index == 1 ? kFirstChunk : kMiddleChunk);
    }
    payload += sourceId;
    // Both texts are described as NUL-terminated, so these NULs are part of the record and count
    // towards its size.
    payload.append('\0');
    payload += chunk;
    payload.append('\0');

    // Stays 0 for an event result above 2; then nothing is sent and the outcome remains 1.
    uint32_t code = 0;
    const char* failure = nullptr;
    if (eventForm) {
        if (value == 0) {
            code = Information;
            failure = "Registering ORQ Code Type for success, failed";
        } else if (value < 0) {
            code = CriticalEvent;
            failure = "Registering ORQ Code Type for failure, failed";
        } else if (value == 1) {
            code = WarningEvent;
            failure = "Registering ORQ Code Type for non-critical, failed";
        } else if (value == 2) {
            code = Information;
            failure = "Registering ORQ Code Type for information, failed";
        }
    } else if (value == ComponentInstallation) {
        code = ComponentInstallation;
        failure = "Registering ORQ Code Type for component configuration log, failed";
    } else if (value == Service && CGlobal::isServiceMode()) {
        // Kind 7 is split by how the process runs: Service in service mode, OnDemand otherwise.
        code = Service;
        failure = "Registering ORQ Code Type for service log, failed";
    } else if (value == Service) {
        code = OnDemand;
        failure = "Registering ORQ Code Type for onDemand log, failed";
    } else if (value == Installer) {
        code = Installer;
        failure = "Registering ORQ Code Type for Installer log, failed";
    } else {
        // Results such as 0, 2 or a negative one also end here when SendEventRecords passes them
        // on as a kind.
        code = ComponentInstallation;
        failure = "Registering ORQ Code Type for Installation log, failed";
    }

    int outcome = 1;
    CodeTypeDescription* type = code != 0 ? codeType(code) : nullptr;
    if (type != nullptr) {
        RegisterCodeType(*type);
        if (type->registered && library() != nullptr) {
            outcome = library()->logTallyboxData(m_feederHandle, payload.constData(),
                                                 uint32_t(payload.size()));
        } else {
            ORQ_LOG(LogLevel::Info, QString::fromLatin1(failure));
        }
    }
    if (outcome != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to Logged the Message to Tallybox with error code %1")
                    .arg(outcome));
    }
    return outcome;
}

bool CAuditLog::SendRecord(int value, const QString& message, const QString& sourceId,
                           bool withResult, const QString& component, bool eventForm) {
    // For component "Agent" and value 1 an event reads "Agent Installation Success, Reboot
    // Required"; the message itself is not part of that record.
    const QString text = withResult && eventForm ? component + resultText(value) : message;
    const QByteArray source = sourceId.toUtf8();
    // A 38-byte source id leaves 971 - 38 = 933 bytes of text. In log form the payload is then at
    // most 2 + 38 + 1 + 933 + 1 = 975 bytes, within kRecordSize. 2000 ASCII characters become
    // chunks of 933, 933 and 134. The lower bound of 1 keeps chunksOf moving forward when the id
    // uses up the room.
    const QList<QByteArray> chunks = chunksOf(text.toUtf8(), qMax(1, kChunkRoom - source.size()));
    int outcome = 1;
    for (int i = 0; i < chunks.size(); ++i) {
        // every chunk is sent, also after one was refused
        outcome = SendChunk(value, chunks[i], source, i + 1, chunks.size(), eventForm);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The return code from Tallybox is: %1").arg(outcome));
    }
    return outcome == 0;
}

bool CAuditLog::logMessage(const QString& message, int kind) {
    if (!m_initialized) {
        Init();
        return false;
    }
    // Fetched for each message, so a changed id is picked up without a new registration.
    m_sourceId = CGlobal::getAuditFeederGuid();
    return SendRecord(kind, message, m_sourceId, false, QString(), false);
}

bool CAuditLog::SendEventRecords(const QString& message, int result, const QString& component,
                                 bool withResult) {
    m_sourceId = CGlobal::getAuditFeederGuid();
    if (!withResult) {
        return SendRecord(result, message, m_sourceId, false, component, true);
    }
    // The message follows only when the event record was accepted, and its own outcome is then the
    // one returned.
    if (!SendRecord(result, message, m_sourceId, true, component, true)) {
        return false;
    }
    // the message itself as a log record, under the code type of the result taken as a kind
    return SendRecord(result, message, m_sourceId, false, QString(), false);
}

bool CAuditLog::logEvent(const QString& message, int result, const QString& component,
                         bool withResult, unsigned targetMask, unsigned value) {
    Q_UNUSED(value);
    // Bits outside m_targetMask are dropped: 0x6 & 0x3 leaves 0x2, the controller alone.
    const unsigned chosen = targetMask & m_targetMask;
    if ((chosen & kTargetSyslog) != 0) {
        const QString text = withResult ? component + resultText(result) : message;
        CSystemLog::write(CSystemLog::kInfo, text.toUtf8());
    }
    if ((chosen & kTargetController) != 0) {
        if (m_initialized && SendEventRecords(message, result, component, withResult)) {
            return true;
        }
        // Tested again because sending can clear the flag. Only then is a second and last attempt
        // made; a record refused while the feeder still counts as initialised is not repeated.
        if (!m_initialized) {
            Init();
            if (m_initialized && SendEventRecords(message, result, component, withResult)) {
                return true;
            }
        }
    }
    ORQ_LOG(LogLevel::Warn, QStringLiteral("Log to Tallybox failed"));
    return false;
}
