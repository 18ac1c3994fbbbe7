#include "adapter/CTQSAdapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "adapter/CCryptoInterface.h"
#include "constants/BaseConstants.h"
#include "platform/CPlatform.h"

namespace {

const QString kToolDir = QStringLiteral("/opt/orq/bin");
// held around every controller request, so the service and the command
// line never talk to the controller at the same time
const QString kRequestLockFile = TOOL_TEMP_DIRECTORY_PATH + QStringLiteral("/bmxrest.lock");

}  // namespace

CTQSAdapter::CTQSAdapter(const QString& applicationDir, bool flag, bool isRedfish)
    : m_applicationDir(applicationDir),
      m_toolDir(CPlatform::hostPath(kToolDir)),
      m_keyFile(CPlatform::hostPath(VITAL_DIRECTORY_PATH + AES_KEY_FILE_NAME.mid(1))),
      m_flag(flag),
      m_isRedfish(isRedfish),
      m_cryptoInterface(std::make_unique<CCryptoInterface>()) {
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
