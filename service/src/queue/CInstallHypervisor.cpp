/*
 * Installs bundles on the hypervisor through esxcli and judges the outcome by the console output,
 * which each command redirects to a log file. A software component is done once its bundle is
 * applied. A firmware bundle only brings a package directory onto the host: a script in that
 * directory does the real work, and the bundle is removed again afterwards. Both paths share the
 * command builder, the log reader and the member output parser, which has to be cleared before
 * each use.
 */
#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "logger/CAuditLog.h"
#include "platform/CPlatform.h"
#include "queue/CInstall.h"

namespace {

const QString kZipWord = QStringLiteral("zip");
const QString kLogWord = QStringLiteral("log");
const QString kEsxcli = QStringLiteral("esxcli");

// The host's major version picks the command family, and uninstallComponent uses the same
// threshold for removal, so a bundle is removed the way it was installed. The words come back as a
// list so that they can be joined with the parameters and masked together for the log.
QStringList operationWords(int esxiMajorVersion) {
    const QString& words = esxiMajorVersion < CInstall::kComponentEsxiMajor
                               ? ESXCLI_VIB_INSTALL
                               : ESXCLI_COMPONENT_APPLY;
    return words.split(QLatin1Char(' '));
}

}  // namespace

// Only the word "zip" is taken out and its dot stays, so the name needs its ".zip" to end up with
// ".log".
QString CInstall::esxcliConsoleLog(const QString& fileName) {
    QString name = fileName;
    // abc.zip logs to abc.log, abc_VMw.zip to abc_VMw.log
    return CGlobal::s_logDir.absoluteFilePath(name.remove(kZipWord) + kLogWord);
}

// The parts come in a fixed order: operation, quoted parameters, "-d" with the package, then the
// redirection. The single ">" empties the log first, so readApplyResult sees this run's output and
// not that of an earlier one.
QString CInstall::esxcliApplyLine(int esxiMajorVersion, const QStringList& parameters,
                                  const QString& package, const QString& consoleLog) {
    QString line = kEsxcli + QLatin1Char(' ') + operationWords(esxiMajorVersion).join(' ');
    if (!parameters.isEmpty()) {
        line += QLatin1Char(' ') + shellWords(parameters);
    }
    // The placeholders are filled in this tail alone, before it is joined to the line, so a "%1"
    // within a parameter stays as it is.
    return line + QStringLiteral(" -d %1 > %2 2>&1")
                      .arg(CPlatform::shellQuote(package), CPlatform::shellQuote(consoleLog));
}

// A return of 0 means that a result was read and is not InternalError, not that the installation
// succeeded; the caller has to look at resultType for that. When the log cannot be read,
// resultType and resultWord are left untouched.
int CInstall::readApplyResult(const QString& consoleLog, int& resultType, QString& resultWord,
                              QString* consoleText) {
    QString text;
    if (!CGlobal::readTextFile(text, consoleLog)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
        return DEPLOY_NOT_CARRIED_OUT;
    }
    // Handed over before parsing, so the caller has the text even when no result can be drawn from
    // it.
    if (consoleText != nullptr) {
        *consoleText = text;
    }
    m_outputParser->clear();
    // The result is asked for only after a successful parse; either failure counts as not carried
    // out.
    if (m_outputParser->parse(text, CEsxcliOutputParser::InstallationOutput) != 0 ||
        m_outputParser->getResult(resultType, resultWord) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Processing esxcli console output failed"));
        return DEPLOY_NOT_CARRIED_OUT;
    }
    return resultType == CEsxcliOutputParser::InternalError ? DEPLOY_NOT_CARRIED_OUT : 0;
}

int CInstall::applySoftwareComponent(const QString& location, const QString& fileName,
                                     const QStringList& parameters, int& resultType,
                                     QString& resultWord, QString& consoleText) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                .arg(fileName, location, CGlobal::maskSecrets(parameters)));
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Component bundle identified is %1 at location %2").arg(fileName, location));
    const QString consoleLog = esxcliConsoleLog(fileName);
    const int major = CGlobal::getESXiMajorVersion();
    if (!parameters.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Setting the passed parameters %1")
                                    .arg(CGlobal::maskSecrets(operationWords(major) + parameters)));
    }
    const QString package = QDir(location).absoluteFilePath(fileName);
    const QString command = esxcliApplyLine(major, parameters, package, consoleLog);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Deploying software component (%1) using command (%2)")
                                .arg(package, CGlobal::maskSecrets(command)));
    // the exit status says nothing; the console log does
    int status = 0;
    if (!runInstallerCommand(command, status)) {
        return DEPLOY_NOT_CARRIED_OUT;
    }
    const int value = readApplyResult(consoleLog, resultType, resultWord, &consoleText);
    if (value == 0 && resultType == CEsxcliOutputParser::SystemResetRequired &&
        CGlobal::s_preferComponentBundle) {
        // until the reboot no further bundle is taken at the first level
        CGlobal::s_preferComponentBundle = false;
    }
    return value;
}

// Nothing is installed before the apply command, so the early return above it has nothing to
// remove. The returned value is the script's exit status, or DEPLOY_NOT_CARRIED_OUT when the
// script did not run. In that second case resultType may still hold what the apply step reported,
// so the return value has to be checked first.
int CInstall::deployFirmwareBundle(const QString& location, const QString& fileName,
                                   QStringList parameters, int& resultType, QString& resultWord) {
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                      .arg(fileName, location, CGlobal::maskSecrets(parameters)),
                  CAuditLog::Service);
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Component bundle identified is %1 at location %2").arg(fileName, location));
    const QString consoleLog = esxcliConsoleLog(fileName);
    // The banner has to be in the shared component log before the script runs, because readers of
    // that log take what follows the last banner as the current package's section.
    if (beginComponentLog(fileName) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to configure component log"));
        return DEPLOY_NOT_CARRIED_OUT;
    }
    const int major = CGlobal::getESXiMajorVersion();
    // of the parameters only the signature switch is esxcli's
    QStringList esxcliParameters;
    // The list is a copy, so the caller keeps its switch. However often the switch was passed,
    // esxcli gets it once and the script gets none.
    if (parameters.contains(ESXCLI_NO_SIG_CHECK)) {
        esxcliParameters.append(ESXCLI_NO_SIG_CHECK);
        parameters.removeAll(ESXCLI_NO_SIG_CHECK);
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Setting the passed parameters %1").arg(ESXCLI_NO_SIG_CHECK));
    }
    const QString package = QDir(location).absoluteFilePath(fileName);
    const QString command = esxcliApplyLine(major, esxcliParameters, package, consoleLog);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Deploying component (%1) using command (%2)")
                                .arg(package, CGlobal::maskSecrets(command)));
    int value = DEPLOY_NOT_CARRIED_OUT;
    int status = 0;
    // The log is read only if the command ran; otherwise an older log of the same name could be
    // taken for this run's result.
    if (runInstallerCommand(command, status) &&
        readApplyResult(consoleLog, resultType, resultWord, nullptr) == 0) {
        QString packageName = fileName;
        const QString packageDir = CPlatform::hostPath(ZEST_PACKAGE_DIR) + QLatin1Char('/') +
                                   packageName.remove(VMW_BUNDLE_ENDING);
        QStringList arguments = parameters;
        // Also the case when the signature switch was the only parameter passed: it has been taken
        // out above, so the script gets the default switches.
        if (arguments.isEmpty()) {
            arguments = SILENT_SWITCH_FORCE.split(QLatin1Char(' '));
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Setting the default fw component parameters %1 ")
                        .arg(SILENT_SWITCH_FORCE));
        } else {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Setting the fw component parameters %1 ")
                                        .arg(CGlobal::maskSecrets(arguments)));
        }
        // Appends, so the log keeps the apply output, which has been read by now, with the
        // script's output after it.
        const QString script = QStringLiteral("%1 %2 >> %3 2>&1")
                                   .arg(EXECUTE_COMPONENT_SCRIPT, shellWords(arguments),
                                        CPlatform::shellQuote(consoleLog));
        ORQ_LOG_AUDIT(LogLevel::Info,
                      QStringLiteral("Execute_Component file path %1 and l_command %2 ")
                          .arg(packageDir, CGlobal::maskSecrets(script)),
                      CAuditLog::Service);
        // without its package directory "./Execute_Component" would be
        // whatever the current directory holds: nothing runs then
        if (!QFileInfo(packageDir).isDir()) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The firmware package directory %1 is missing").arg(packageDir));
        } else if (runInstallerCommand(script, status, packageDir)) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Execute_Component executed with return code %1").arg(status));
            m_outputParser->clear();
            m_outputParser->setResultType(status, resultWord);
            // From here on the script's exit status stands in for the result of the apply step.
            resultType = status;
            value = status;
        }
    }
    // the bundle's component goes again, whatever happened
    uninstallComponent(fileName, consoleLog, major);
    // The removal has no say in this value; a failure there is only logged.
    return value;
}
