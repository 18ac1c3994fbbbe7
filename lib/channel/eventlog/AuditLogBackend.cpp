/*
 * Connects the audit log to the event-log client through a stateless adapter that hands arguments
 * and results through unchanged, so the client's own argument checks and its -1 on failure apply
 * to the audit log as well.
 */
#include "eventlog/AuditLogBackend.h"

#include "eventlog/Tallybox.h"
#include "logger/CAuditLog.h"

namespace {

// the audit log's calls, passed to the event-log client as they are
class TallyboxBackend : public IAuditLogBackend {
public:
    bool initTallyboxLibrary() override { return InitTallyboxLibrary(); }
    void terminateTallyboxLibrary() override { TerminateTallyboxLibrary(); }
    int32_t allocateTallyboxClass(const char* className) override {
        return AllocateTallyboxClass(className);
    }
    // For plain feeders only: the client answers -1 when flags contain the array feeder bit,
    // because this call has no element count to send.
    int32_t registerTallyboxFeeder(const char* name, int32_t classNumber, uint32_t flags,
                                   int32_t recordSize, int32_t* handle) override {
        return RegisterTallyboxFeeder(name, classNumber, flags, recordSize, handle);
    }
    int32_t unregisterTallyboxFeeder(int32_t handle) override {
        return UnregisterTallyboxFeeder(handle);
    }
    int32_t setTallyboxFeederCode(int32_t handle, uint32_t code) override {
        return SetTallyboxFeederCode(handle, code);
    }
    int32_t describeTallyboxCode(int32_t handle, uint32_t byteCount,
                                 const void* descriptions) override {
        return DescribeTallyboxCode(handle, byteCount, descriptions);
    }
    int32_t describeTallyboxField(int32_t handle, uint32_t byteCount,
                                  const void* descriptions) override {
        return DescribeTallyboxField(handle, byteCount, descriptions);
    }
    int32_t logTallyboxData(int32_t handle, const void* data, uint32_t size) override {
        return LogTallyboxData(handle, data, size);
    }
};

}  // namespace

void InstallAuditLogBackend() {
    // Static because its address is handed out and has to stay valid after this function returns;
    // a repeated call passes the same object again.
    static TallyboxBackend s_backend;
    CAuditLog::setBackend(&s_backend);
}
