#include "access/CCreateAppAccountCommandExecutor.h"

#include "executor/CommandNotAvailable.h"

CCreateAppAccountCommandExecutor::CCreateAppAccountCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, const QString& userName,
    const QString& password)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_userName(userName),
      m_password(password) {}

CCreateAppAccountCommandExecutor::~CCreateAppAccountCommandExecutor() = default;

int CCreateAppAccountCommandExecutor::execute() {
    return commandNotAvailable(QStringLiteral("CCreateAppAccountCommandExecutor"));
}
