/*
 * Empties the agent's configured staging directory when the deploy status permits it. execute()
 * asks isCommandAllowed() first, then reads the directory from the settings, moves a setting that
 * still names the legacy location to the default one, and has CStagingDirectoryPolicy do the
 * emptying. The two flags given to the constructor only loosen the status check. The result is 0
 * when the directory was emptied or does not exist, and 1 when the status forbids the command or
 * the emptying is refused.
 */
#include "config/CClearStagingDirectoryCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "records/ORQSettingsDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

const QString kStagingDirectoryMember = QStringLiteral("StagingDirectory");

}  // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, bool inChain,
    bool ignoreDeployState)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_inChain(inChain),
      m_ignoreDeployState(ignoreDeployState) {}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

// The check for an absolute path makes the set-up run only while the shared branded directory is
// still relative; a directory already pointed at an absolute place is kept.
QString CClearStagingDirectoryCommandExecutor::legacyStagingDirectory() {
    // the program never points the branded directory anywhere at start-up,
    // and its default would make the legacy location a relative name
    if (!QDir::isAbsolutePath(CGlobal::s_brandedInstallDir.path())) {
        CGlobal::initBrandedInstallDirectory();
    }
    return CGlobal::s_brandedInstallDir.filePath(STAGING_DIRECTORY_NAME);
}

QString CClearStagingDirectoryCommandExecutor::replacementStagingDirectory() {
    return CPlatform::hostPath(DEFAULT_STAGING_DIRECTORY_PATH);
}

// While staging, installing or waiting for a reboot, only the ignore flag lets the command
// through. In the staged state being part of a chain is enough as well. A status that matches none
// of these four, an empty one included, is allowed. A refusal is shown to the user here, so
// execute() need not report it.
bool CClearStagingDirectoryCommandExecutor::isCommandAllowed() {
    const QString status =
        m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    const auto is = [&status](int state) {
        return AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(state));
    };
    bool allowed = true;
    if (is(DEPLOY_STATE_STAGING) || is(DEPLOY_STATE_INSTALLING) ||
        is(DEPLOY_STATE_INSTALLED_PENDING_REBOOT)) {
        allowed = m_ignoreDeployState;
    } else if (is(DEPLOY_STATE_STAGED)) {
        allowed = m_inChain || m_ignoreDeployState;
    }
    if (!allowed) {
        displayMessage(QStringLiteral("Current deploy status is %1. Staging directory cannot be "
                                      "cleared in this state")
                           .arg(status),
                       true, true, MessageInformation, 0);
    }
    return allowed;
}

int CClearStagingDirectoryCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    QString directory = m_metadataInterface->getString(TOOL_NAMESPACE, kStagingDirectoryMember);
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Clearing staging directory %1").arg(CPlainFileName::printable(directory)));

    // exactly the legacy location: a trailing "/" is another text
    if (AsciiCase::equal(directory, legacyStagingDirectory())) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Updating branded staging directory to debranded one"));
        // The local copy changes too, so the steps below work on the new location; the content of
        // the legacy directory is not touched.
        directory = replacementStagingDirectory();
        ORQ_LOG(LogLevel::Info, QStringLiteral("The new staging directory is: %1")
                                    .arg(CPlainFileName::printable(directory)));
        // A failed write is only logged, and this run goes on with the new location.
        if (m_metadataInterface->setString(TOOL_NAMESPACE, kStagingDirectoryMember, directory) !=
            0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Failed to update the new staging directory in TQS"));
        }
    }

    if (!QFileInfo::exists(CPlatform::hostPath(directory))) {
        displayMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist")
                           .arg(CPlainFileName::printable(directory)),
                       true, true, MessageError, 0);
        // With no directory there is nothing to empty, so the result is 0 although the message is
        // shown as an error.
        return 0;
    }
    // Only a directory the agent has adopted is emptied, in place: its
    // marker stays, so it stays the agent's, private whatever the umask. A
    // chain never goes on without its staging directory.
    if (!CStagingDirectoryPolicy::empty(directory)) {
        // Fetched straight after empty(), because it tells of the policy's latest refusal, not of
        // one tied to this directory.
        const QString refusal = CStagingDirectoryPolicy::lastRefusal();
        displayMessage(QStringLiteral("Failed to clear staging directory"), true, true,
                       MessageError, 0);
        // the reason beside it: the log alone is not where a user looks
        displayMessage(refusal, true, true, MessageError, 0);
        return 1;
    }
    displayMessage(QStringLiteral("Cleared Staging directory"), true, true, MessageInformation, 0);
    return 0;
}
