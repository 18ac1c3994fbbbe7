#include "global/CGlobal.h"

QDir CGlobal::s_logDir{QString()};
QDir CGlobal::s_tempDir{QString()};
QDir CGlobal::s_applicationDir{QString()};
QDir CGlobal::s_brandedInstallDir{QString()};
QString CGlobal::s_logIdentity;
CLogger* CGlobal::s_globalLogger = nullptr;

void CGlobal::log(int level, const char* sourceFile, int line, const QString& message,
                  int auditCodeType) {
    if (s_globalLogger == nullptr) {
        return;
    }
    s_globalLogger->log(s_logIdentity, level, QByteArray(sourceFile), line, message, auditCodeType);
}
