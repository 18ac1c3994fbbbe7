#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "queue/CInstall.h"

namespace {

const QString kLocalhostDir = QStringLiteral("localhost");
const QString kZipMark = QStringLiteral(".zip");
const QString kLogSuffix = QStringLiteral(".log");

// characters a package log may not hand on: the C0 controls but backspace,
// tab, line feed, vertical tab and carriage return, and DEL
bool isDroppedControl(QChar c) {
    const ushort u = c.unicode();
    return u <= 0x07 || u == 0x0c || (u >= 0x0e && u <= 0x1f) || u == 0x7f;
}

// the file of a package's own log within the log directory: the name
// before ".zip" and ".log"; empty for a name that would lead elsewhere
QString componentLogName(const QString& fileName) {
    const int zipAt = fileName.indexOf(kZipMark);
    const QString name = (zipAt < 0 ? fileName : fileName.left(zipAt)) + kLogSuffix;
    // the name comes from the controller: it never leads out of the directory
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Refusing the component log name [%1]").arg(name));
        return QString();
    }
    return name;
}

}  // namespace

int CInstall::beginComponentLog(const QString& /*fileName*/) {
    int result = 0;
    const QString directory = CPlatform::hostPath(COMPONENT_LOG_DIR);
    if (!QFileInfo(directory).isDir()) {
        QDir base(directory);
        QString path = directory;
        if (!CGlobal::createAbsolutePath(base, path)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to create directory path %1.").arg(directory));
            result = 1;
        }
    }
    const QString path = CPlatform::hostPath(COMPONENT_LOG_FILE);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to open/create file %1.").arg(path));
        return 1;
    }
    const QByteArray banner = INSTALL_LOG_BANNER.toUtf8();
    // without its banner the package's log would be read as the last one's
    if (file.write(banner) != banner.size() || !file.flush()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to write to file %1.").arg(path));
        return 1;
    }
    return result;
}

QString CInstall::readComponentLog() {
    QFile file(CPlatform::hostPath(COMPONENT_LOG_FILE));
    // read as it is: a text-mode read would drop the carriage returns too
    if (!file.open(QIODevice::ReadOnly)) {
        return INSTALL_LOG_MISSING_TEXT;
    }
    return lastComponentLogSection(QString::fromUtf8(file.readAll()));
}

QString CInstall::lastComponentLogSection(const QString& sharedLog) {
    const int at = sharedLog.lastIndexOf(INSTALL_LOG_BANNER);
    const QString section =
        INSTALL_LOG_BANNER + (at < 0 ? sharedLog : sharedLog.mid(at + INSTALL_LOG_BANNER.size()));
    QString text;
    text.reserve(section.size());
    for (const QChar c : section) {
        if (!isDroppedControl(c)) {
            text.append(c);
        }
    }
    return text;
}

int CInstall::writeComponentLog(const QString& fileName, const QString& text) {
    const QString name = componentLogName(fileName);
    if (name.isEmpty()) {
        return 1;
    }
    QDir logDir = CGlobal::s_logDir;
    QString directory = logDir.absoluteFilePath(kLocalhostDir);
    if (!QFileInfo(directory).isDir()) {
        QString sub = kLocalhostDir;
        if (!CGlobal::createAbsolutePath(logDir, sub)) {
            directory = logDir.absolutePath();
        }
    }
    const QString path = QDir(directory).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        ORQ_LOG(
            LogLevel::Warn,
            QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    const QByteArray data = text.toLocal8Bit();
    if (file.write(data) != data.size() || !file.flush()) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Not able to write the component log file [%1]").arg(path));
        return 1;
    }
    return 0;
}

bool CInstall::readSavedComponentLog(const QString& fileName, QString& text) {
    const QString name = componentLogName(fileName);
    if (name.isEmpty()) {
        return false;
    }
    // where writeComponentLog put it: below "localhost", or beside it when
    // that directory could not be made
    const QDir logDir = CGlobal::s_logDir;
    const QString below = QDir(logDir.absoluteFilePath(kLocalhostDir)).filePath(name);
    QFile file(QFileInfo(below).isFile() ? below : logDir.absoluteFilePath(name));
    // read as it is: a text-mode read would drop the carriage returns
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    text = QString::fromLocal8Bit(file.readAll());
    return file.error() == QFileDevice::NoError;
}
