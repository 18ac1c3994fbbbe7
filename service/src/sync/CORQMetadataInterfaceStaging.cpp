// The staging directory: the service cycle's validation, on the one policy
// every user of the directory asks.

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

const QString kStagingDirectoryMember = QStringLiteral("StagingDirectory");
const QString kStagingPathValidMember = QStringLiteral("IsStagingPathValid");
const QString kMessageIdMember = QStringLiteral("MessageID");

using Policy = CStagingDirectoryPolicy;

}  // namespace

bool CORQMetadataInterface::checkStagingDirectory(QString& path) const {
    bool found = false;
    const QString stagingDirectory = getLocalToolsData().getString(kStagingDirectoryMember, &found);
    if (!found) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Staging dir path from kxorq namespace could not be fetched"));
        return false;
    }
    // an absolute path is its own clean form; a relative one resolves
    // against the working directory and so never equals it
    const QString absolute = Policy::absoluteForm(stagingDirectory);
    // the controller's text: a line feed in it would forge a log line
    const QString shown = CPlainFileName::printable(stagingDirectory);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral(" Staging dir path is %1 and absolute path of staging dir is %2")
                .arg(shown, CPlainFileName::printable(absolute)));
    if (absolute != stagingDirectory) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Staging dir path %1 is not an absolute path").arg(shown));
        return false;
    }
    // a directory the policy refuses counts as not valid: it is neither
    // created nor published as usable
    switch (Policy::check(stagingDirectory, Policy::Use::Existing)) {
        case Policy::Verdict::Usable:
            path = stagingDirectory;
            return true;
        case Policy::Verdict::Missing:
            path = stagingDirectory;
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Staging dir path %1 does not exist").arg(shown));
            return false;
        case Policy::Verdict::NotAdopted:
        case Policy::Verdict::Refused:
            break;
    }
    return false;
}

void CORQMetadataInterface::validateStagingDirectory() {
    const QString failedKey = getMessageIdKey(MessageCode::StagingDirectoryValidationFailed);
    QString path;
    bool usable = checkStagingDirectory(path);
    if (!usable) {
        if (path.isEmpty()) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Staging dir path %1 is not valid")
                                         .arg(CPlainFileName::printable(path)));
        } else {
            usable = Policy::admit(path, Policy::Use::Create);
            if (!usable) {
                ORQ_LOG(LogLevel::Error, QStringLiteral("Creation of staging dir %1 failed")
                                             .arg(CPlainFileName::printable(path)));
            }
        }
    }
    if (!usable) {
        // what is published is all the caller learns; these results change
        // nothing more
        setString(NS_SETTINGS, kMessageIdMember, failedKey);
        setBool(TOOL_NAMESPACE, kStagingPathValidMember, false);
        return;
    }
    if (setBool(TOOL_NAMESPACE, kStagingPathValidMember, true) != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Failed to update the staging dir path validity flag in TQS"));
        return;
    }
    if (AsciiCase::equal(getString(NS_SETTINGS, kMessageIdMember), failedKey) &&
        setString(NS_SETTINGS, kMessageIdMember, QString()) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to update the messageid field in TQS"));
    }
}
