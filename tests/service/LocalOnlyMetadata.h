#ifndef ORQ_TESTS_SERVICE_LOCALONLYMETADATA_H
#define ORQ_TESTS_SERVICE_LOCALONLYMETADATA_H

#include <optional>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"

// The metadata interface for tests of the commands' own bookkeeping, where
// no controller runs: every write goes to the local record alone, as if the
// controller had taken it, and the external manager's report is the
// controller view's holder. The interface's own behaviour against the
// controller is tested against the emulator.
class CLocalOnlyMetadata : public CORQMetadataInterface {
public:
    CLocalOnlyMetadata(CTQSInterface* tqs, CJsonInterface* store)
        : CORQMetadataInterface(tqs, store, false) {}

    int setString(const QString& id, const QString& member, const QString& value) override {
        return local(id) ? store()->setString(recordClassName(id), member, value, QString(), false)
                         : 1;
    }
    int setInteger(const QString& id, const QString& member, int value) override {
        return local(id) ? store()->setInteger(recordClassName(id), member, value, QString(), false)
                         : 1;
    }
    int setBool(const QString& id, const QString& member, bool value) override {
        return local(id) ? store()->setBool(recordClassName(id), member, value, QString(), false)
                         : 1;
    }
    int setRecord(const QString& id, const QString& member, const KSharedPtr& value) override {
        return local(id) ? store()->setRecord(recordClassName(id), member, value, QString(), false)
                         : 1;
    }
    int setRecordList(const QString& id, const QString& member, const KIntentList& value) override {
        return local(id)
                   ? store()->setRecordList(recordClassName(id), member, value, QString(), false)
                   : 1;
    }
    int setToolsData(CKXToolsNS& document, const CKXToolsNS& /*readAs*/) override {
        const int result = store() == nullptr ? 1 : store()->setToolsData(document, std::nullopt);
        document.removeAttribute(KEY_ETAG);
        document.removeAttribute(KEY_IS_WRITE_SYNCED);
        return result;
    }
    int setToolsSettings(CKXToolsSettingsNS& document,
                         const CKXToolsSettingsNS& /*readAs*/) override {
        const int result =
            store() == nullptr ? 1 : store()->setToolsSettings(document, std::nullopt);
        document.removeAttribute(KEY_ETAG);
        document.removeAttribute(KEY_IS_WRITE_SYNCED);
        return result;
    }
    int setSystemInventory(const CKIntent& document) override {
        return store() == nullptr ? 1 : store()->setSystemInventory(document);
    }
    int syncToExternalManager(bool messageIdOnly, bool replaceDocument) override {
        QString etag;
        const int result = tqsInterface() == nullptr ? 1
                                                     : tqsInterface()->syncToExternalManager(
                                                           etag, messageIdOnly, replaceDocument);
        if (result != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to sync KX Tools to QH in Ferrow mode in TQS"));
        }
        return result;
    }
    // nothing to copy from: the local records stay as they are
    // the controller part is the result, and there is no controller
    int setAdditionalMessageIds(const QString& messageId, const QString&, bool split) override {
        if (store() != nullptr) {
            store()->setAdditionalMessageIds(messageId, split);
        }
        return 1;
    }
    int SyncFromTQSToDB(bool, bool) override { return 1; }
    int syncFromTQS(bool, bool, bool, bool) override { return 1; }
    QString getOperationMode() const override {
        return getString(NS_SETTINGS, QStringLiteral("OperationMode"));
    }

private:
    CJsonInterface* store() const { return jsonInterface(); }
    bool local(const QString& id) const { return store() != nullptr && !isLiveNamespace(id); }
};

#endif  // ORQ_TESTS_SERVICE_LOCALONLYMETADATA_H
