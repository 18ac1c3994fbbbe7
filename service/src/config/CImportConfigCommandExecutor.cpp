/*
 * Takes a settings file through three steps: a check of the current request status, a read of the
 * whole file into records, and one call that hands those records to the SET executor. execute()
 * runs them in that order and stops at the first that fails, so a refused or unreadable import
 * reaches no setting. A second, independent step may then replace the stored system inventory with
 * the copy found in the staging directory. That step reports to the log alone, and the caller gets
 * the result of the settings.
 */
#include "config/CImportConfigCommandExecutor.h"

#include <QFileInfo>

#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "command/CCommand.h"
#include "constants/CommandConstants.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CRecordMemberCopy.h"
#include "sync/CStagingDirectoryFile.h"

namespace {

const QString& kIsSelfUpdate = report::MEMBER_IS_SELF_UPDATE;

// The state is an index into the name table, so pass one of the DEPLOY_STATE_ constants. Case is
// ignored: "staged" and "Staged" are the same state.
bool isState(const QString& status, int state) {
    return AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(state));
}

}  // namespace

// setExecutor must not be null: importSettings() dereferences it without a test once the file has
// been read.
CImportConfigCommandExecutor::CImportConfigCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
    const KIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor,
    bool importEverything, bool talvarMode)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_parameters(parameters),
      m_setExecutor(setExecutor),
      m_importEverything(importEverything),
      m_talvarMode(talvarMode) {}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

// The branches run from the special cases to the general one, and the first match wins. Take
// "Staged" without a self-update: it fails the first three tests, so it is refused when
// m_talvarMode is set, and otherwise admitted only if the operation mode is offline.
bool CImportConfigCommandExecutor::isCommandAllowed() {
    const QString status =
        m_metadataInterface->getString(NS_SETTINGS, report::MEMBER_REQUEST_STATUS);
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, kIsSelfUpdate);
    bool allowed = false;
    // A self-update widens the rule by three states and takes none away: with the status "Idle"
    // this test fails and the general list below still admits the import.
    if (selfUpdate &&
        (isState(status, DEPLOY_STATE_STAGED) || isState(status, DEPLOY_STATE_SCHEDULED) ||
         isState(status, DEPLOY_STATE_INSTALLING))) {
        allowed = true;
    } else if (m_importEverything && isState(status, DEPLOY_STATE_INSTALLING)) {
        // the installation's own backup, restored by the deploy that wrote it
        // while it is still "Installing" (the state the backup itself holds)
        allowed = true;
    } else if (AsciiCase::equal(status, REQUEST_STATUS_IDLE) ||
               isState(status, DEPLOY_STATE_PENDING) ||
               isState(status, DEPLOY_STATE_STAGE_FAILED) ||
               isState(status, DEPLOY_STATE_INSTALL_FAILED) ||
               isState(status, DEPLOY_STATE_ACTIVATED) ||
               isState(status, DEPLOY_STATE_ACTIVATE_FAILED) ||
               isState(status, DEPLOY_STATE_INSTALLED_PENDING_REBOOT)) {
        allowed = true;
    } else if (!m_talvarMode) {
        // an offline agent has no request running behind the state word
        allowed = AsciiCase::equal(
            m_metadataInterface->getString(NS_SETTINGS, report::MEMBER_OPERATION_MODE),
            OPERATION_MODE_OFFLINE);
    }
    if (!allowed) {
        displayMessage(CSettingsFileReader::kNotAllowedText.arg(status), true, true,
                       MessageInformation, 0);
    }
    return allowed;
}

// A refusal returns before the inventory step too, so nothing is restored in a state that forbids
// the import.
int CImportConfigCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    displayMessage(CSettingsFileReader::kImportingText, true, true, MessageInformation, 0);
    const int result = importSettings();
    // The flag is read here, after the settings were applied, so its value at this moment decides.
    // The step also runs when importSettings() failed, because the two sources are independent: a
    // missing settings file does not keep the inventory from being restored.
    if (m_importEverything || m_metadataInterface->getBool(TOOL_NAMESPACE, kIsSelfUpdate)) {
        restoreSystemInventory();
    }
    return result;
}

// Only the first record is looked at. A file name in the second one is not found, and the import
// ends with the missing-file message and an empty name.
int CImportConfigCommandExecutor::importSettings() {
    QString fileName;
    if (!m_parameters.isEmpty() && !m_parameters.first().isNull()) {
        bool ok = false;
        const QString name = m_parameters.first()->getString(PARAMETER_NAME_ATTRIBUTE, &ok);
        // the one exact comparison: only the parser and the backup import name it
        if (ok && name == PARAMETER_FILENAME) {
            fileName = m_parameters.first()->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
        }
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Importing from config file %1").arg(fileName));
    // A directory passes this existence test as well; it is then up to the reader to fail on it.
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        displayMessage(CSettingsFileReader::kMissingFileText.arg(fileName), true, true,
                       MessageError, 0);
        return 1;
    }
    KIntentList records;
    // Nothing has been applied yet at this point, so a read error leaves the settings as they
    // were.
    if (!readConfigFile(fileName, records)) {
        displayMessage(CSettingsFileReader::kReadErrorText.arg(fileName), true, true, MessageError,
                       0);
        return 1;
    }
    return CSettingsFileReader::applyRecords(*this, *m_setExecutor, records);
}

bool CImportConfigCommandExecutor::readConfigFile(const QString& path, KIntentList& records) const {
    return m_reader.readConfigFile(path, records, m_silent);
}

bool CImportConfigCommandExecutor::lookupOptionId(const QString& key, int& id) const {
    return m_reader.lookupOptionId(key, id);
}

bool CImportConfigCommandExecutor::isValidOptionValue(int id, QString& value) const {
    return CSettingsFileReader::isValidOptionValue(id, value, m_silent);
}

// The document is assigned in the last step, so after a return of 1 it still holds what the caller
// passed in.
int CImportConfigCommandExecutor::importSystemInventory(CKXToolsSystemInventoryNS& document) const {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Importing system inventory content"));
    const QString directory =
        m_metadataInterface->getString(TOOL_NAMESPACE, report::MEMBER_STAGING_DIRECTORY);
    // This joined path serves the log texts; the read below takes the directory and the file name
    // separately.
    const QString path = directory + QLatin1Char('/') + EXPORTED_INVENTORY_FILE;
    // read only from a directory the policy admits now, through a
    // descriptor of it
    QByteArray text;
    // Both groups of failures return 1 and differ in their log text alone. A new outcome needs its
    // own case here, or it would fall through to the parsing below.
    switch (CStagingDirectoryFile::read(directory, EXPORTED_INVENTORY_FILE, text)) {
        case CStagingDirectoryFile::Outcome::Done:
            break;
        case CStagingDirectoryFile::Outcome::NoDirectory:
        case CStagingDirectoryFile::Outcome::NoFile:
            ORQ_LOG(LogLevel::Error, QStringLiteral("File %1 does not exists").arg(path));
            return 1;
        case CStagingDirectoryFile::Outcome::Refused:
        case CStagingDirectoryFile::Outcome::Failed:
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to read from %1").arg(path));
            return 1;
    }
    const KSharedPtr record = CKIntent::fromJson(QString::fromUtf8(text));
    if (record.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    // These members are taken out before the record becomes the document, so that
    // restoreSystemInventory() does not store them with the inventory.
    for (const char* member : {"Type", "@odata.type", "@odata.id", "@odata.context"}) {
        record->removeAttribute(QString::fromLatin1(member));
    }
    // an older export wrote the framework's missing values: they are no
    // results, and are neither stored nor sent
    CRecordMemberCopy::removeMissingValues(*record);
    document = CKXToolsSystemInventoryNS(*record);
    return 0;
}

// The store is attempted only after a successful read, so a bad export leaves the present
// inventory in place. Either failure ends in the same last log line; the lines logged before it
// tell a failed read from a failed store.
void CImportConfigCommandExecutor::restoreSystemInventory() {
    CKXToolsSystemInventoryNS document;
    if (importSystemInventory(document) == 0 &&
        m_metadataInterface->setSystemInventory(document) == 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Successfully imported system inventory name space content"));
        return;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("Failed to import system inventory name space content"));
}
