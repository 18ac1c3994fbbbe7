/*
 * Sets the log and temporary directories and runs the life of the global process logger.
 * initApplicationLog sets the directories first, because rotateLogFiles picks the file inside
 * s_logDir, and the logger then opens that file. s_globalLogger holds the one logger between start
 * and shutdown; closeApplicationLog closes the system log before deleting it.
 */
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "logger/CSystemLog.h"
#include "platform/CPlatform.h"

namespace {

// the log directory and the tool's temporary directory are one
const char* const kSystemTempPath = "/tmp";
const char* const kGlobalChannelName = "Global";
const int kGlobalChannelMode = 1;
const int kGlobalChannelLayout = 3;
const char* const kProcessLogTitle = "ORQ Log";
// a process log larger than this is not appended to again
const qint64 kLogRotationBytes = 9999999;
// the number of a process log file of either identity
const char* const kLogNumberPattern = "orq[service]*_(\\d+).log";

}  // namespace

bool CGlobal::initTempDirectory() {
    s_tempDir.setPath(CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH));
    return true;
}

bool CGlobal::initLogDirectory() {
    s_logDir.setPath(CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH));
    return initTempDirectory();
}

bool CGlobal::getSystemTempDir(QString& path) {
    path = CPlatform::hostPath(QString::fromLatin1(kSystemTempPath));
    return true;
}

bool CGlobal::getTempPath(QString& path) {
    path = CPlatform::hostPath(QString::fromLatin1(kSystemTempPath));
    return true;
}

void CGlobal::initApplicationLog(const QString& identity) {
    if (initLogDirectory()) {
        initGlobalLogger(identity);
    }
}

void CGlobal::initGlobalLogger(const QString& identity) {
    // A second call leaves the existing logger and its file alone, whatever identity it passes.
    if (s_globalLogger != nullptr) {
        return;
    }
    s_globalLogger = new CLogger(QString::fromLatin1(kGlobalChannelName), kGlobalChannelMode, true,
                                 false, kGlobalChannelLayout);
    if (!s_globalLogger->initialize()) {
        printToConsole(QStringLiteral("ERROR :: Failed to initialize the global logger"), true);
        return;
    }
    // From here on s_logIdentity holds the full path of the chosen file, not the identity passed
    // in.
    s_logIdentity = rotateLogFiles(s_logDir.path(), identity);
    // a log file that cannot be opened drops the records; the program goes on
    (void)s_globalLogger->openLogFile(s_logIdentity, QString::fromLatin1(kProcessLogTitle));
}

// Only picks a path and never creates the file. With identity "orq", files orq_2.log and
// orq_3.log, and orq_3.log at 10000000 bytes, the result is orq_4.log; orq_2.log is deleted and
// orq_3.log stays.
QString CGlobal::rotateLogFiles(QString logDirPath, const QString& identity) {
    const QDir dir(logDirPath);
    QString name = identity + QStringLiteral("_1.log");
    if (!dir.exists()) {
        return dir.filePath(name);
    }
    const QStringList files = dir.entryList({identity + QStringLiteral("_*.log")},
                                            QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    static const QRegularExpression numberPattern(QString::fromLatin1(kLogNumberPattern));
    // The map orders by numeric value, so 10 comes after 9, which a sort by file name would
    // reverse.
    QMap<qint64, QString> numbered;
    for (const QString& file : files) {
        const QRegularExpressionMatch match = numberPattern.match(file);
        bool ok = false;
        const qint64 number = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        // A name without a number, or with one too large for qint64, leaves ok false; such a file
        // is neither chosen nor deleted.
        if (ok) {
            numbered.insert(number, file);
        }
    }
    if (numbered.isEmpty()) {
        return dir.filePath(name);
    }
    const qint64 newest = numbered.lastKey();
    name = numbered.last();
    if (QFileInfo(dir.filePath(name)).size() > kLogRotationBytes) {
        name = QStringLiteral("%1_%2.log").arg(identity).arg(newest + 1);
        // keep only the full file; one that cannot be removed stays
        for (auto it = numbered.cbegin(); it != numbered.cend(); ++it) {
            if (it.key() != newest) {
                QFile::remove(dir.filePath(it.value()));
            }
        }
    }
    return dir.filePath(name);
}

void CGlobal::shutdownGlobalLogger() {
    if (s_globalLogger == nullptr) {
        return;
    }
    CLogger* logger = s_globalLogger;
    // Cleared before the delete, so code that checks the pointer while the destructor runs finds
    // no logger instead of a half-destroyed one.
    s_globalLogger = nullptr;
    delete logger;
}

void CGlobal::closeApplicationLog() {
    CSystemLog::close();
    shutdownGlobalLogger();
}
