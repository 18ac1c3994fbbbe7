/*
 * Runs one import of public keys, from the command's parameter records to a printed outcome.
 * execute() calls isCommandAllowed() first, because that check also stores the key directory in
 * m_keyDirectory, which the import then reads. The security utility does the import itself; its
 * result selects the success or failure message and is returned unchanged.
 */
#include "report/CImportKeysCommandExecutor.h"

#include "command/CCommand.h"
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

const QString kRefusedWhileInstalling =
    QStringLiteral("The Import of public keys has failed since the status is Installing.");
const QString kNotStructured = QStringLiteral(
    "The Import of public keys has failed. The command was not structured correctly.");
const QString kImported =
    QStringLiteral("The Import of the public keys has been successfully done.");
const QString kImportFailed =
    QStringLiteral("The Import of public keys has failed. Check Logs for more details.");

}  // namespace

CImportKeysCommandExecutor::CImportKeysCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
    CTQSInterface* tqsInterface, QSharedPointer<CSecurityUtilityLinux> securityUtility,
    const KIntentList& parameters)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsInterface(tqsInterface),
      m_metadataInterface(metadataInterface),
      m_parameters(parameters),
      m_securityUtility(std::move(securityUtility)) {}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed() {
    bool allowed = false;
    // the names are not looked at; the last non-empty value wins
    for (const KSharedPtr& parameter : m_parameters) {
        // A null record reads as an empty value and is passed over like a blank one. With the
        // values "/a", "" and "/b" the directory ends up as "/b".
        const QString value = parameter.isNull()
                                  ? QString()
                                  : parameter->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
        if (!value.isEmpty()) {
            m_keyDirectory = value;
            allowed = true;
        }
    }
    // Tested after the loop, so that a running install overrides a usable directory: allowed falls
    // back to false although m_keyDirectory is already set.
    if (AsciiCase::equal(
            m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS),
            DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING))) {
        displayMessage(kRefusedWhileInstalling, true, true, MessageInformation, 0);
        allowed = false;
    }
    return allowed;
}

int CImportKeysCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        displayMessage(kNotStructured, true, true, MessageInformation, 0);
        return 1;
    }
    // Without a security utility the result is 1, which is then reported as a failed import.
    const int result = m_securityUtility.isNull()
                           ? 1
                           : m_securityUtility->importKeysFromTarFile(m_keyDirectory, true);
    displayMessage(result == 0 ? kImported : kImportFailed, true, true, MessageInformation, 0);
    return result;
}
