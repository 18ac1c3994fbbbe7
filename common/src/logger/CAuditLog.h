#ifndef ORQ_CAUDITLOG_H
#define ORQ_CAUDITLOG_H

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

// The operations of the controller's event-log client that the audit log
// calls. The controller channel implements them and installs them at
// start-up with CAuditLog::setBackend; until then none exist, the library
// cannot start and the audit log stays uninitialised.
class IAuditLogBackend {
public:
    virtual ~IAuditLogBackend() = default;
    virtual bool initTallyboxLibrary() = 0;
    virtual void terminateTallyboxLibrary() = 0;
    // the class number, or -1
    virtual int32_t allocateTallyboxClass(const char* className) = 0;
    // the others give the service's result (0 success), or -1
    virtual int32_t registerTallyboxFeeder(const char* name, int32_t classNumber, uint32_t flags,
                                           int32_t recordSize, int32_t* handle) = 0;
    virtual int32_t unregisterTallyboxFeeder(int32_t handle) = 0;
    virtual int32_t setTallyboxFeederCode(int32_t handle, uint32_t code) = 0;
    virtual int32_t describeTallyboxCode(int32_t handle, uint32_t byteCount,
                                         const void* descriptions) = 0;
    virtual int32_t describeTallyboxField(int32_t handle, uint32_t byteCount,
                                          const void* descriptions) = 0;
    virtual int32_t logTallyboxData(int32_t handle, const void* data, uint32_t size) = 0;
};

// The agent's audit trail in the controller's persistent event log, with
// copies of events in the host's syslog. The agent is one feeder ("ORQ") of
// the controller's log; each of its seven record types (code types) is
// described to the controller, with its fields, before each of its records.
class CAuditLog : public QObject {
    Q_OBJECT
public:
    // the code types
    enum : int {
        ComponentInstallation = 1,
        Information = 2,
        WarningEvent = 3,
        CriticalEvent = 4,
        OnDemand = 6,
        Service = 7,
        Installer = 8
    };

    // bits of the target mask
    static constexpr unsigned kTargetSyslog = 0x1;
    static constexpr unsigned kTargetController = 0x2;
    // the class and feeder name, its flags and record size
    static constexpr const char* kFeederName = "ORQ";
    static constexpr uint32_t kFeederFlags = 0x02000000;
    static constexpr int32_t kRecordSize = 976;
    // a chunk holds this many bytes of text less the source id's length
    static constexpr int kChunkRoom = 971;

    // describes the code types and registers the feeder; a failure is logged
    CAuditLog();
    ~CAuditLog() override;

    bool isInitialized() const { return m_initialized; }

    // the logger's collected texts of one kind (1, 7, 8) as log records;
    // false when not initialised (the registration is tried again, the text
    // is not sent) or the last record was refused
    bool logMessage(const QString& message, int kind);
    // one event: a syslog copy (mask bit 0) and event records (bit 1); with a
    // result, the component's result text and then the message as a log record
    bool logEvent(const QString& message, int result, const QString& component, bool withResult,
                  unsigned targetMask, unsigned value);

    // Installs the event-log operations (not owned); null: none exist.
    static void setBackend(IAuditLogBackend* backend);

private:
    struct CodeTypeDescription {
        uint32_t severity;
        QString name;
        uint32_t code;
        bool registered = false;
    };

    void Init();
    void InitFeeders();
    bool AllocateClass();
    bool RegisterFeeder();
    void RegisterCodeType(CodeTypeDescription& type);
    bool UploadFieldDescriptor(uint8_t* record);
    int SendChunk(int value, const QByteArray& chunk, const QByteArray& sourceId, int index,
                  int count, bool eventForm);
    bool SendRecord(int value, const QString& message, const QString& sourceId, bool withResult,
                    const QString& component, bool eventForm);
    bool SendEventRecords(const QString& message, int result, const QString& component,
                          bool withResult);
    CodeTypeDescription* codeType(uint32_t code) const;
    // the operations this object started the library of, while they stand installed
    IAuditLogBackend* library();
    void endLibrary();

    unsigned m_targetMask = kTargetSyslog | kTargetController;
    bool m_initialized = false;
    std::array<std::unique_ptr<CodeTypeDescription>, 7> m_codeTypes;
    QString m_sourceId;
    int32_t m_classNumber = 0;
    int32_t m_feederHandle = 0;
    // the event-log operations this object started the library of; it ends it once
    IAuditLogBackend* m_library = nullptr;
};

#endif  // ORQ_CAUDITLOG_H
