// The staging directory: the service cycle's validation and the one safety
// check of everything that creates, moves to, clears or removes it.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "constants/Constants.h"
#include "constants/MessageCode.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "sync/CORQMetadataInterface.h"

namespace {

const QString kStagingDirectoryMember = QStringLiteral("StagingDirectory");
const QString kStagingPathValidMember = QStringLiteral("IsStagingPathValid");
const QString kMessageIdMember = QStringLiteral("MessageID");

// Host directories a staging directory may never be (each itself, not what
// lies below): emptying one would wreck the host or the agent.
const QStringList kSystemDirectories = {
    QStringLiteral("/"),    QStringLiteral("/bin"), QStringLiteral("/boot"), QStringLiteral("/dev"),
    QStringLiteral("/etc"), QStringLiteral("/lib"), QStringLiteral("/proc"), QStringLiteral("/sys"),
    QStringLiteral("/usr"), QStringLiteral("/var"),
};
const QStringList kInstallDirectories = {
    INSTALL_ROOT_PATH,
    TOOL_BIN_DIRECTORY_PATH,
    VITAL_DIRECTORY_PATH,
    INSTALL_ROOT_PATH + QStringLiteral("data"),
    INSTALL_ROOT_PATH + QStringLiteral("config"),
};

// a protected directory's forms: as named, where the host paths place it,
// and where its links lead ("/bin" is "/usr/bin" on a merged /usr)
QStringList protectedForms(const QString& directory) {
    QStringList forms{QDir::cleanPath(directory), QDir::cleanPath(CPlatform::hostPath(directory))};
    const QString resolved = QFileInfo(forms.last()).canonicalFilePath();
    if (!resolved.isEmpty()) {
        forms << resolved;
    }
    return forms;
}

// whether path, as written or as its links resolve, is one of the directories
bool isOneOf(const QString& path, const QStringList& directories) {
    QStringList forms{QDir::cleanPath(path)};
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (!resolved.isEmpty()) {
        forms << resolved;
    }
    for (const QString& directory : directories) {
        const QStringList protectedPaths = protectedForms(directory);
        for (const QString& form : forms) {
            if (protectedPaths.contains(form)) {
                return true;
            }
        }
    }
    return false;
}

// root stages packages here: nobody else may be able to change the directory
constexpr mode_t kStagingDirectoryMode = 0700;

// Creates the directory's missing parents and the directory itself, private.
bool createStagingDirectory(const QString& path) {
    QDir base(CGlobal::s_logDir);
    QString parent = QFileInfo(path).path();
    if (!CGlobal::createAbsolutePath(base, parent)) {
        return false;
    }
    return ::mkdir(QFile::encodeName(path).constData(), kStagingDirectoryMode) == 0;
}

}  // namespace

bool CORQMetadataInterface::isTrustedStagingDirectory(const QString& path) {
    if (CGlobal::isTrustedDirectory(path)) {
        return true;
    }
    // only the reason is worked out here
    struct stat info;
    QString reason = QStringLiteral("group or others may write it");
    if (::lstat(QFile::encodeName(QDir::cleanPath(path)).constData(), &info) != 0) {
        reason = QStringLiteral("it cannot be examined");
    } else if (S_ISLNK(info.st_mode)) {
        reason = QStringLiteral("it is a symbolic link");
    } else if (!S_ISDIR(info.st_mode)) {
        reason = QStringLiteral("it is not a directory");
    } else if (info.st_uid != ::geteuid()) {
        reason = QStringLiteral("it belongs to another user");
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("Staging directory %1 is refused: %2").arg(path, reason));
    return false;
}

bool CORQMetadataInterface::isSafeStagingDirectory(const QString& path) {
    QString reason;
    if (path.trimmed().isEmpty()) {
        reason = QStringLiteral("no directory is named");
    } else if (!QDir::isAbsolutePath(path)) {
        // what a relative path names depends on the working directory
        reason = QStringLiteral("it is not an absolute path");
    } else if (isOneOf(path, kSystemDirectories)) {
        reason = QStringLiteral("it is a system directory");
    } else if (isOneOf(path, kInstallDirectories)) {
        reason = QStringLiteral("it is the install root or one of its folders");
    } else {
        return true;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("Staging directory %1 is refused: %2").arg(path, reason));
    return false;
}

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
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(stagingDirectory));
    ORQ_LOG(LogLevel::Info,
            QStringLiteral(" Staging dir path is %1 and absolute path of staging dir is %2")
                .arg(stagingDirectory, absolute));
    if (absolute != stagingDirectory) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("Staging dir path %1 is not an absolute path").arg(stagingDirectory));
        return false;
    }
    // a directory that must never be emptied is no staging directory: it
    // counts as not valid, so it is neither created nor published as usable
    if (!isSafeStagingDirectory(stagingDirectory)) {
        return false;
    }
    QFileInfo info(stagingDirectory);
    if (info.exists() || info.isSymLink()) {
        // an existing entry root cannot trust counts as not valid: it is
        // neither created over nor published as usable
        if (!isTrustedStagingDirectory(stagingDirectory)) {
            return false;
        }
        path = stagingDirectory;
        return true;
    }
    path = stagingDirectory;
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Staging dir path %1 does not exist").arg(stagingDirectory));
    return false;
}

void CORQMetadataInterface::validateStagingDirectory() {
    const QString failedKey = getMessageIdKey(MessageCode::StagingDirectoryValidationFailed);
    QString path;
    bool usable = checkStagingDirectory(path);
    if (!usable) {
        if (path.isEmpty()) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Staging dir path %1 is not valid").arg(path));
        } else {
            usable = createStagingDirectory(path);
            if (!usable) {
                ORQ_LOG(LogLevel::Error,
                        QStringLiteral("Creation of staging dir %1 failed").arg(path));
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
