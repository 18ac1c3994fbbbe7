// What the update manager leaves on disk: its execution details and its logs.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryFile.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "update/CKXZAMAdapter.h"
#include "update/CSha512.h"
#include "update/CZamGranularUpdate.h"

namespace {

const QString kLocalNode = QStringLiteral("localhost");

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// the directory the manager's debug logs go to
QString debugLogDirectory(const QString& stagingDir) {
    // Qt's canonicalPath() gives an empty string for a directory that does not exist, and that
    // case falls back to the staging directory.
    QString base = CGlobal::s_tempDir.canonicalPath();
    if (base.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog")
                    .arg(stagingDir));
        base = stagingDir;
    }
    const QString directory = base + QLatin1Char('/') + ZAM_DEBUG_LOG_SUBDIR;
    ORQ_LOG(LogLevel::Info, QStringLiteral("Path for zam debug log directory: %1").arg(directory));
    return directory;
}

// the archive the script named on one line of its output, or empty
QString archiveName(const QByteArray& output) {
    // The output is cut at its first NUL before it is decoded: "abc", NUL, "def" leaves "abc".
    // Without a NUL indexOf gives -1 and the whole output is used.
    const int zero = output.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? output : output.left(zero));
    static const QRegularExpression pattern(ZAM_LOG_ARCHIVE_REGEX);
    // captured(0) is the whole match, and an empty string when the pattern found nothing, so the
    // caller's test for an empty name covers both silent and unexpected output.
    return pattern.match(text).captured(0);
}

// the oldest archives beyond the kept number go
void pruneArchives(const QString& directory) {
    // QDir::Time sorts the newest first, so takeLast() yields the oldest archive. With eight
    // archives the loop runs twice and six stay. An entry leaves the list even when its deletion
    // fails, so the loop comes to an end regardless.
    QFileInfoList archives =
        QDir(directory).entryInfoList(ZAM_LOG_ARCHIVE_KEPT_PATTERNS, QDir::Files, QDir::Time);
    while (archives.size() > CKXZAMAdapter::kKeptLogArchives) {
        CGlobal::deleteFile(archives.takeLast().absoluteFilePath());
    }
}

}  // namespace

// Every way out before an error code is read returns the empty string, so a caller cannot tell a
// missing or unreadable file from one that names no error; only the log tells them apart.
QString CKXZAMAdapter::readExecutionDetails() {
    QString result;
    const QString path = CZamGranularUpdate::newestExecutionDetailsFile();
    if (path.isEmpty()) {
        return result;
    }
    if (!QFileInfo::exists(path)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("ZAM_Execution_Details xml file does not exists.\n"));
        return result;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("ZAM_Execution_Details xml %1 exists.\n").arg(path));
    const KSharedPtr root = CKIntent::loadFromXmlFile(path);
    if (root.isNull()) {
        ORQ_LOG(
            LogLevel::Warn,
            QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n")
                .arg(path));
        return result;
    }
    bool ok = false;
    // A start-up error settles the result. The node results are not looked at afterwards, even
    // when the error report is missing and the result stays empty.
    if (root->getBool(QStringLiteral("startuperror"), &ok)) {
        const KSharedPtr report = root->getChild(QStringLiteral("errorreport"), &ok);
        if (report.isNull()) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
        } else {
            result = report->getString(QStringLiteral("errorcode"), &ok);
        }
        return result;
    }
    const KSharedPtr nodeResults = root->getChild(QStringLiteral("noderesults"), &ok);
    if (nodeResults.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return result;
    }
    // The member is turned into a list before it is read as one. If the list still cannot be read,
    // the result stays empty.
    nodeResults->toListAttribute(QStringLiteral("node"));
    const KIntentList nodes = nodeResults->getIntentList(QStringLiteral("node"), &ok);
    if (!ok) {
        return result;
    }
    for (const KSharedPtr& node : nodes) {
        // The null test guards the name lookup behind it. Names are compared without regard to
        // case, so "LocalHost" counts as well.
        if (node.isNull() ||
            node->getString(QStringLiteral("name"), &ok).compare(kLocalNode, Qt::CaseInsensitive) !=
                0) {
            continue;
        }
        const KSharedPtr error = node->getChild(QStringLiteral("error"), &ok);
        // A local node without an error element leaves the code of an earlier local node standing.
        if (error.isNull()) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("<error> element does not exist in file %1 for localhost node.")
                        .arg(path));
        } else {
            // a later "localhost" node overrides an earlier one
            result = error->getString(QStringLiteral("code"), &ok);
        }
    }
    return result;
}

int CKXZAMAdapter::removeExecutionDetailsFiles() {
    int result = 0;
    const QDir directory(CPlatform::hostPath(ZAM_EXECUTION_DETAILS_DIR));
    // The filter takes hidden and system entries and directories too, so that whatever matches the
    // pattern is dealt with.
    const QFileInfoList entries = directory.entryInfoList(
        QStringList{ZAM_EXECUTION_DETAILS_PATTERN},
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // An entry that has gone since the listing is no failure. The loop carries on after a
        // failed deletion, so one stubborn file does not keep the others from being removed.
        if (QFileInfo::exists(path) && !CGlobal::deleteFile(path)) {
            result = 1;
        }
    }
    return result;
}

// The steps depend on each other: choose the script, run it in its own directory, take the
// archive's name from its output, rename the archive there, and copy it if asked. archivePath is
// set only after the rename, so a false return leaves the caller's value as it was.
bool CKXZAMAdapter::gatherlogs(const QString& prefix, bool preferStaged, bool moveToLogDir,
                               const QString& stagingDir, QString& archivePath, bool orqLogs,
                               bool debugLogDir) {
    const QString stagedScript = QDir(stagingDir).filePath(ZAM_GATHER_LOGS_SCRIPT);
    const QString applicationDir = CGlobal::applicationDirPath();
    const QString appScript = QDir(applicationDir).filePath(ZAM_GATHER_LOGS_SCRIPT);
    const bool stagedExists = QFileInfo::exists(stagedScript);
    const bool appExists = QFileInfo::exists(appScript);
    ORQ_LOG(LogLevel::Info, QStringLiteral("file exists %1\n").arg(flag(stagedExists)));
    ORQ_LOG(LogLevel::Info, QStringLiteral("app file exists %1").arg(flag(appExists)));

    QString workingDir;
    QString program;
    // the staged script runs as root: never from a directory the policy refuses
    if (stagedExists && preferStaged &&
        !CStagingDirectoryPolicy::admit(stagingDir, CStagingDirectoryPolicy::Use::Existing)) {
        // A refused directory ends the call even when the agent's own script is there. A script
        // that merely fails its verification is treated more mildly below: the agent's own one
        // takes its place.
        return false;
    }
    // and only as the stage verified it: a copy cut short, or a file the
    // image brought later, is never run
    const bool stagedVerified =
        stagedExists && preferStaged && isVerifiedStagedFile(stagingDir, ZAM_GATHER_LOGS_SCRIPT);
    if (stagedExists && preferStaged && !stagedVerified) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("The staged %1 is not the verified one; the agent's own is used")
                    .arg(ZAM_GATHER_LOGS_SCRIPT));
    }
    if (stagedVerified) {
        // The working directory is that of the chosen script, because the archive named in the
        // output is later looked up and renamed there.
        workingDir = QDir(stagingDir).absolutePath();
        program = stagedScript;
    } else if (!appExists) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    } else {
        workingDir = applicationDir;
        program = appScript;
    }

    QStringList arguments;
    if (debugLogDir) {
        arguments << ZAM_OPT_DEBUG_LOG_DIR << debugLogDirectory(stagingDir);
    }
    if (orqLogs) {
        arguments << ZAM_OPT_ORQ_LOGS;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("In gatherlogs(); programName=%1 argList=%2")
                                .arg(program, CGlobal::maskSecrets(arguments)));

    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    // The run counts as complete once the helper returns true. The exit code is not tested after
    // that; whether the output names an archive decides.
    if (!CGlobal::runProcessWithTimeout(workingDir, program, arguments, output, errors, exitCode,
                                        kGatherLogsLimitMs)) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Error while running gatherlogs process"));
        return false;
    }
    const QString name = archiveName(output);
    // the script's own output names the file renamed in its directory
    if (name.isEmpty() || !CPlainFileName::accept(name, QStringLiteral("the log archive"))) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Error while locating logs file \n"));
        return false;
    }
    const QDir working(workingDir);
    // A prefix of "Stage" and an archive "logs.tar.gz" give "Stage_logs.tar.gz". QFile::rename
    // does not overwrite, so an archive already bearing the new name makes the rename, and with it
    // the call, fail.
    const QString newName = QStringLiteral("%1_%2").arg(prefix, name);
    // an archive that keeps its old name is not where the path would say
    if (!QFile::rename(working.filePath(name), working.filePath(newName))) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Unable to rename logs file %1\n").arg(name));
        return false;
    }
    archivePath = working.absolutePath() + QLatin1Char('/') + newName;
    ORQ_LOG(LogLevel::Info, QStringLiteral("Logs file name: %1").arg(archivePath));

    // Nothing from here on changes the outcome: a failed copy is only logged, and archivePath
    // keeps the path in the working directory. The pruning follows in both cases, so the limit on
    // kept archives is applied even after a failed copy.
    if (moveToLogDir) {
        const QString destination =
            QDir(CGlobal::s_logDir.path()).filePath(ZAM_LOG_ARCHIVE_DIR_NAME);
        if (CGlobal::copyDirectory(workingDir, destination,
                                   QStringList{ZAM_LOG_ARCHIVE_MOVE_PATTERN.arg(prefix)}, false,
                                   false, true, QStringList(), 0)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Gatherlogs copied to %1 directory successfully\n")
                        .arg(destination));
        } else {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Gatherlogs copy failed\n"));
        }
        pruneArchives(destination);
    }
    return true;
}

// The record is what isVerifiedStagedFile later compares against. It has to be written after the
// last change to the listed files, or gatherlogs will pass over the staged script.
bool CKXZAMAdapter::writeVerificationRecord(const QString& stagingDir, const QStringList& files) {
    // a refused directory: the policy has logged why
    QString staging;
    if (!CStagingDirectoryPolicy::admit(stagingDir, CStagingDirectoryPolicy::Use::Existing,
                                        &staging)) {
        return false;
    }
    // The whole listing is built in memory first, so one file that cannot be hashed means no new
    // record at all instead of a partial one.
    QByteArray record;
    QString failed;
    if (!CSha512::listing(staging, files, record, &failed)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to hash %1 for the verification record in %2")
                    .arg(failed, stagingDir));
        return false;
    }
    return CStagingDirectoryFile::write(stagingDir, ZAM_VERIFICATION_RECORD, record) ==
           CStagingDirectoryFile::Outcome::Done;
}

// The file is hashed anew on each call, so a file changed since the record was written no longer
// matches. A missing record, an unreadable file and a name the record does not hold all count as
// not verified.
bool CKXZAMAdapter::isVerifiedStagedFile(const QString& stagingDir, const QString& name) {
    QByteArray record;
    QByteArray content;
    if (CStagingDirectoryFile::read(stagingDir, ZAM_VERIFICATION_RECORD, record) !=
            CStagingDirectoryFile::Outcome::Done ||
        CStagingDirectoryFile::read(stagingDir, name, content) !=
            CStagingDirectoryFile::Outcome::Done) {
        return false;
    }
    const QByteArray digest = CSha512::hashData(content);
    for (const CSha512::Entry& entry : CSha512::parseList(record)) {
        if (entry.name == name) {
            // The first entry with the name decides, and a second one is not consulted. Only the
            // recorded digest is lowered, so a record in capital hex digits still matches the
            // lower-case computed one.
            return entry.digest.toLower() == digest;
        }
    }
    return false;
}

bool CKXZAMAdapter::gatherOfflineArchive(const QString& status, const QString& workDir,
                                         QString& archivePath) {
    // With preferStaged off, a script lying in workDir is not run. The agent's own script runs in
    // the application directory, and the archive stays there under its new name. workDir serves
    // only for the build check and as the fallback for the debug log directory.
    return gatherlogs(status, false, false, workDir, archivePath, true,
                      isZAMVersion8OrLater(workDir));
}
