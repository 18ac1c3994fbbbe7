#include "adapter/CTQSAdapter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

#include "adapter/CCryptoInterface.h"
#include "bmx/BmxFacts.h"
#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "smbios/SMBIOS.h"

namespace {

const QString kToolDir = QStringLiteral("/opt/orq/bin");
// held around every controller request, so the service and the command
// line never talk to the controller at the same time
const QString kRequestLockFile = TOOL_TEMP_DIRECTORY_PATH + QStringLiteral("/bmxrest.lock");

// the cross-process controller lock for the life of the object
class CRequestLock {
public:
    explicit CRequestLock(int fd) : m_fd(fd), m_held(fd >= 0 && ::flock(fd, LOCK_EX) == 0) {}
    ~CRequestLock() {
        if (m_held) {
            ::flock(m_fd, LOCK_UN);
        }
    }
    CRequestLock(const CRequestLock&) = delete;
    CRequestLock& operator=(const CRequestLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held;
};

}  // namespace

CTQSAdapter::CTQSAdapter(const QString& applicationDir, bool flag, bool isRedfish)
    : m_applicationDir(applicationDir),
      m_toolDir(CPlatform::hostPath(kToolDir)),
      m_keyFile(CPlatform::hostPath(VITAL_DIRECTORY_PATH + AES_KEY_FILE_NAME.mid(1))),
      m_flag(flag),
      m_isRedfish(isRedfish) {
    m_lockFd = ::open(QFile::encodeName(CPlatform::hostPath(kRequestLockFile)).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

CTQSAdapter::~CTQSAdapter() {
    m_cryptoInterface.reset();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

bool CTQSAdapter::isControllerReachable() const {
    return false;
}

int CTQSAdapter::isTpmModuleAbsent() {
    CRequestLock lock(m_lockFd);
    if (!lock.held()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    // until the controller client is built the maker's SMBIOS record is read
    // here, afresh at every call: bit 0 of byte 4 of type 224 means the TPM
    // module is enabled and present
    SMBIOS table(true);
    return table.HasType224Bit0() ? 0 : 1;
}

int CTQSAdapter::getSecurityState(QString& state) {
    CRequestLock lock(m_lockFd);
    if (!lock.held()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    // least form until the controller client is built: the status reply over the channel
    switch (BMX::GetSecurityState(nullptr)) {
        case 3:
            ORQ_LOG(LogLevel::Info, QStringLiteral("BMX is in Production mode"));
            state = QStringLiteral("Production");
            return 0;
        case 4:
            ORQ_LOG(LogLevel::Info, QStringLiteral("BMX is in High Security mode"));
            state = QStringLiteral("High Security");
            return 0;
        case 5:
            ORQ_LOG(LogLevel::Info, QStringLiteral("BMX is in FIPS mode"));
            state = QStringLiteral("FIPS");
            return 0;
        case 6:
            ORQ_LOG(LogLevel::Info, QStringLiteral("BMX is in CNSA mode"));
            state = QStringLiteral("CNSA");
            return 0;
        default:
            ORQ_LOG(LogLevel::Info, QStringLiteral("Security State in BMX is unknown"));
            return 1;
    }
}

// least form: the security service arrives with the controller client; until
// then the flags are not read and the report leaves both labels out
int CTQSAdapter::getCertificateLoginFlags(bool& certificateLogin, bool& strictCac) {
    Q_UNUSED(certificateLogin);
    Q_UNUSED(strictCac);
    return 1;
}
