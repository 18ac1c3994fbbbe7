// The bookkeeping of the deploy request in the local records: who asked for
// the operation, the message ids of its outcome, and the reset to idle.

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "records/QHDataMembers.h"
#include "sync/CJsonInterface.h"
#include "sync/CRecordMemberCopy.h"

namespace {

const QString kAdditionalMessageIds = QStringLiteral("AdditionalMessageIDs");
const QString kInstallStatePending = QStringLiteral("Pending");
const QString kInstallStateUninitialized = QStringLiteral("Uninitialized");

// The one form of the local "AdditionalMessageIDs": a record list whose
// records hold "MessageID", as the controller's settings hold them. It is
// replaced whole, whatever kind the file held (an empty array reads back as
// a string list), so the reset always empties it and the next message id
// always replaces it.
void replaceMessageIds(CKIntent& settings, const KIntentList& list) {
    settings.removeAttribute(kAdditionalMessageIds);
    CRecordMemberCopy::setRecordList(settings, kAdditionalMessageIds, list);
}

}  // namespace

int CJsonInterface::updateOperationRequestor(const QString& etag, bool writeSynced) {
    const QString requestor = getString(TOOLS_DATA_CLASS, orqdata::MEMBER_OPERATION_REQUESTOR);
    const auto setRequestor = [this](const QString& value) {
        return setString(TOOLS_DATA_CLASS, orqdata::MEMBER_OPERATION_REQUESTOR, value, QString(),
                         false);
    };
    int result = 0;
    const bool fromExternalManager = AsciiCase::equal(requestor, REQUESTOR_EXTERNAL_MANAGER);
    if (fromExternalManager && !m_serverSettingsOpened) {
        // the external manager's record was not opened in this process, so
        // its request cannot be the current one
        result = setRequestor(REQUESTOR_OS_ADMINISTRATOR);
    } else {
        const KSharedPtr serverSettings = loadRecord(SERVER_SETTINGS_CLASS);
        bool ok = false;
        const KSharedPtr installState =
            serverSettings.isNull() ? KSharedPtr()
                                    : serverSettings->getChild(qhdata::MEMBER_INSTALL_STATE, &ok);
        if (serverSettings.isNull()) {
            result = 1;
        } else if (installState.isNull()) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to read from kxserversettings"));
        } else {
            const QString state = installState->getString(KEY_STATE, &ok);
            if (AsciiCase::equal(state, kInstallStatePending)) {
                result = setRequestor(REQUESTOR_EXTERNAL_MANAGER);
            } else if (AsciiCase::equal(state, kInstallStateUninitialized) && fromExternalManager) {
                result = setRequestor(REQUESTOR_OS_ADMINISTRATOR);
            }
        }
    }
    if (!etag.isEmpty()) {
        bool readable = false;
        const int stored = withRecord(TOOLS_DATA_CLASS, [&](KSharedPtr& record) {
            readable = !record.isNull();
            if (!readable) {
                return kNotWritten;
            }
            record->setString(KEY_ETAG, etag);
            record->setBool(KEY_IS_WRITE_SYNCED,
                            writeSynced && !hasPendingChanges(TOOLS_DATA_CLASS));
            return kWritten;
        });
        // an unreadable record skips the etag as before; a failed save is a failure
        if (stored != kWritten && readable) {
            result = kNotWritten;
        }
    }
    return result;
}

void CJsonInterface::setAdditionalMessageIds(const QString& messageId, bool argumentsAreList) {
    // the arguments' form changes nothing in the local record
    Q_UNUSED(argumentsAreList);
    bool readable = false;
    const int result = withRecord(TOOLS_SETTINGS_CLASS, [&](KSharedPtr& record) {
        readable = !record.isNull();
        if (!readable) {
            return kNotWritten;
        }
        KSharedPtr entry(new CKIntent(kAdditionalMessageIds));
        entry->setString(QStringLiteral("MessageID"), messageId);
        replaceMessageIds(*record, KIntentList{entry});
        return kWritten;
    });
    if (result != kWritten && readable) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The additional message id %1 could not be stored").arg(messageId));
    }
}

int CJsonInterface::resetRequest() {
    // every write runs, whatever the earlier ones gave; a reset that left
    // part of the request behind is no reset
    const int results[] = {
        setString(TOOLS_SETTINGS_CLASS, orqsettings::MEMBER_REQUEST_STATUS, REQUEST_STATUS_IDLE,
                  QString(), false),
        setString(TOOLS_SETTINGS_CLASS, QStringLiteral("MessageID"), QString(), QString(), false),
        writeMember(TOOLS_SETTINGS_CLASS, QString(), false,
                    [](CKIntent& record) { replaceMessageIds(record, KIntentList()); }),
        setString(TOOLS_SETTINGS_CLASS, orqsettings::MEMBER_URI_BASELINE, QStringLiteral("None"),
                  QString(), false),
        setString(TOOLS_SETTINGS_CLASS, QStringLiteral("UriBaselineVersion"), QString(), QString(),
                  false),
    };
    for (const int result : results) {
        if (result != kWritten) {
            return result;
        }
    }
    return kWritten;
}
