#include "sync/CORQMetadataInterface.h"

#include "constants/Constants.h"
#include "global/CGlobal.h"

namespace {

// read live from the controller, which this form does not reach
const QStringList kLiveNamespaces = {NS_UPDATE_TASK_QUEUE, NS_QH_TASK_SETTINGS, NS_TASK_SETTINGS};

// the namespace's local record, or null for a live namespace or a record
// file that cannot be read (until the local store is built the file is read
// here)
KSharedPtr localRecord(const QString& id) {
    if (kLiveNamespaces.contains(id)) {
        return KSharedPtr();
    }
    bool ok = false;
    KSharedPtr record = CKIntent::loadFromJsonFile(CORQMetadataInterface::recordClassName(id), &ok);
    return ok ? record : KSharedPtr();
}

}  // namespace

CORQMetadataInterface::CORQMetadataInterface(CTQSInterface* tqsInterface,
                                             CJsonInterface* jsonInterface, bool offline)
    : m_tqsInterface(tqsInterface), m_jsonInterface(jsonInterface), m_offline(offline) {}

CORQMetadataInterface::~CORQMetadataInterface() = default;

QString CORQMetadataInterface::recordClassName(const QString& id) {
    if (id == TOOL_NAMESPACE) {
        return QStringLiteral("CORQData");
    }
    if (id == NS_SETTINGS) {
        return QStringLiteral("CORQSettingsData");
    }
    if (id == NS_SYSTEM_INVENTORY) {
        return QStringLiteral("CSystemInventory");
    }
    if (id == NS_SERVER_SETTINGS) {
        return QStringLiteral("CQHData");
    }
    return id;
}

QString CORQMetadataInterface::getString(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? QString() : record->getString(member, nullptr);
}

int CORQMetadataInterface::getInteger(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? 0 : record->getInt(member, nullptr);
}

bool CORQMetadataInterface::getBool(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return !record.isNull() && record->getBool(member, nullptr);
}

KSharedPtr CORQMetadataInterface::getRecord(const QString& id, const QString& member) const {
    const KSharedPtr record = localRecord(id);
    return record.isNull() ? KSharedPtr() : record->getChild(member, nullptr);
}

int CORQMetadataInterface::setAdditionalMessageIds(const QString& messageId,
                                                   const QString& arguments, bool split) {
    Q_UNUSED(messageId);
    Q_UNUSED(arguments);
    Q_UNUSED(split);
    ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to set additional message\n"));
    return 1;
}
