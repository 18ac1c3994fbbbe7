/*
 * Runs a package that installs itself, as a shell command in the package's own directory, and
 * takes its exit status as the result. The shared component log gets a new banner before the run,
 * and the section after that banner replaces the captured console output once the package has
 * ended. Quoting of parameter lists is also done here, for the other install paths too.
 */
#include <QDir>
#include <QFile>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "queue/CInstall.h"

namespace {

const QString kLogSuffix = QStringLiteral(".log");
const QString kTmpOption = QStringLiteral("--tmp=%1");

}  // namespace

// Each word is quoted on its own, so a parameter with a space reaches the program as one argument.
// An empty list gives an empty string, which is why callers test for it before adding a separating
// space.
QString CInstall::shellWords(const QStringList& words) {
    QStringList quoted;
    for (const QString& word : words) {
        quoted.append(CPlatform::shellQuote(word));
    }
    return quoted.join(QLatin1Char(' '));
}

int CInstall::runSelfExtractingComponent(const QString& location, const QString& fileName,
                                         QStringList parameters, int& resultType,
                                         QString& resultWord, qint64 sizeBytes) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Deploying component %1 at location %2 ").arg(fileName, location));
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Component bundle identified is %1 at location %2").arg(fileName, location));
    QString consoleName = fileName;
    // The former dot stays visible as an underscore: "foo.bin" logs to "foo_bin.log".
    consoleName.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString consoleLog = CGlobal::s_logDir.absoluteFilePath(consoleName + kLogSuffix);

    QStringList arguments;
    // The defaults are for callers that pass nothing. A list holding just the signature switch is
    // emptied below and the package then runs without these defaults.
    if (parameters.isEmpty()) {
        arguments = SILENT_SWITCH_FORCE.split(QLatin1Char(' '));
        ORQ_LOG(LogLevel::Info, QStringLiteral("Setting the default fw component parameters %1")
                                    .arg(SILENT_SWITCH_FORCE));
    } else {
        // a signature switch is esxcli's, never the package's
        parameters.removeAll(ESXCLI_NO_SIG_CHECK);
        arguments = parameters;
        ORQ_LOG(LogLevel::Info, QStringLiteral("Setting the fw component parameters %1")
                                    .arg(CGlobal::maskSecrets(parameters)));
    }
    // Added before the words are quoted, so a location with a space stays a single argument. A
    // package of exactly the limit does not get the option.
    if (sizeBytes > kLargePackageBytes) {
        arguments.prepend(kTmpOption.arg(location));
        ORQ_LOG(LogLevel::Info, QStringLiteral("Setting additional fw component parameters %1")
                                    .arg(CGlobal::maskSecrets(arguments)));
    }
    if (beginComponentLog(fileName) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to configure component log"));
        return DEPLOY_NOT_CARRIED_OUT;
    }

    // the package runs in its own directory; the agent's stays as it is
    const QString package = QDir(location).absoluteFilePath(fileName);
    QString command = CPlatform::shellQuote(package);
    if (!arguments.isEmpty()) {
        command += QLatin1Char(' ') + shellWords(arguments);
    }
    command += QStringLiteral(" > %1 2>&1").arg(CPlatform::shellQuote(consoleLog));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Deploying component (%1) using command (%2)")
                                .arg(fileName, CGlobal::maskSecrets(command)));
    int status = 0;
    if (!runInstallerCommand(command, status, QDir(location).absolutePath())) {
        return DEPLOY_NOT_CARRIED_OUT;
    }
    m_outputParser->clear();
    m_outputParser->setResultType(status, resultWord);
    resultType = status;

    // the package's own log says more than its console output
    QFile console(consoleLog);
    // Opening truncates the console capture, which is possible only now that the command has
    // ended. If the file cannot be opened, the captured output stays and the result is unaffected.
    if (console.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        console.write(readComponentLog().toUtf8());
    }
    return status;
}
