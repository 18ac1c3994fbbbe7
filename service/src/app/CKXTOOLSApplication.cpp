/*
 * Wires the long-lived adapter and interfaces together at start-up, and offers a pause that keeps
 * events flowing.
 */
#include "app/CKXTOOLSApplication.h"

#include <QDir>

#include "global/CGlobal.h"
#include "platform/CClock.h"

CKXTOOLSApplication::CKXTOOLSApplication(int& argc, char** argv, bool talvarMode,
                                         bool supportedPlatform, bool miniIsoMode)
    : QCoreApplication(argc, argv),
      m_adapter(QCoreApplication::applicationDirPath(), talvarMode, supportedPlatform),
      m_metadata(&m_tqs, &m_json, talvarMode),
      m_tqs(&m_adapter, talvarMode, miniIsoMode),
      m_json(talvarMode, supportedPlatform, m_adapter),
      m_talvarMode(talvarMode),
      m_supportedPlatform(supportedPlatform),
      m_miniIsoMode(miniIsoMode),
      m_argc(argc),
      m_argv(argv) {
    CGlobal::s_applicationDir = QDir(QCoreApplication::applicationDirPath());
}

CKXTOOLSApplication::~CKXTOOLSApplication() = default;

void CKXTOOLSApplication::msleep(int ms) {
    // The body runs at least once, even for 0. With ms at 100 and 30 ms of events, the sleep still
    // takes its full 100, so the pause lasts about 130.
    const qint64 start = CClock::nowMs();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        CClock::sleepMs(ms);
    } while (CClock::elapsedSince(start) < ms);
}

void CKXTOOLSApplication::releaseControllerSession() {
    // Required by the call, then dropped.
    QString etag;
    m_adapter.deleteSession(etag);
}
