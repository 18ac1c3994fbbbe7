/*
 * Runs the ZAM program to deploy, stage or verify and translates its exit code into a run result.
 * The three operations share one path: the input text is built and encrypted into a file, the
 * arguments are assembled, the program runs with a watcher thread beside it, and the exit code is
 * mapped. Deploying ends there; staging and verifying go on to read the combined report if the run
 * result allows it, and the report can change the result. A call that starts the program returns
 * only after the watcher has ended too.
 */
#include "update/CKXZAMAdapter.h"

#include <QDir>
#include <memory>

#include "constants/Constants.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "platform/CClock.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"
#include "sync/CORQMetadataInterface.h"
#include "update/CZamGranularUpdate.h"

namespace {

// result and status lines also go to the audit copy
constexpr int kResultLogFlags = 7;
// how often the end of the progress watcher is looked for after its grace
constexpr int kWatcherJoinSliceMs = 100;

// Both settings are booleans under NS_SETTINGS and matter to deploying only; staging and verifying
// request the bypass option without asking.
const QString kTpmByPassFlag = QStringLiteral("TpmByPassFlag");
const QString kIgnoreWarnings = QStringLiteral("IgnoreWarnings");

// run results whose combined report is read
bool ranToReport(int result) {
    // After any other result the report is left unread and the run result goes to the caller as it
    // is.
    return result == 0 || result == CKXZAMAdapter::kRunSuccess ||
           result == CKXZAMAdapter::kRunSuccessRebootRequired ||
           result == CKXZAMAdapter::kRunUpToDate;
}

// text up to its first zero byte
QString upToZero(const QByteArray& bytes) {
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

void logEntry(const char* operation) {
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("In CKXZAMAdapter::%1():%2\n").arg(QLatin1String(operation), QString()));
}

}  // namespace

// newFileNames selects the file list here and later the binary that runKXZAM() starts, so it must
// fit the files in the directory. metadata may be null; install() and buildArguments() then treat
// their settings as not set.
CKXZAMAdapter::CKXZAMAdapter(const QString& zamDirectory, const QString& sourcePath,
                             CORQMetadataInterface* metadata, bool shortTimeout, bool newFileNames)
    : m_sourcePath(sourcePath),
      m_zamDirectory(zamDirectory),
      m_metadata(metadata),
      m_shortTimeout(shortTimeout),
      m_newFileNames(newFileNames) {
    if (newFileNames) {
        m_zamFiles = QStringList{
            ONLINE_CONFIG_TOOL,     ZAM_BINARY,    ONLINE_CONFIG_LIBRARY,    ZAM_SERVICE,
            ZAM_GATHER_LOGS_SCRIPT, ZAM_REST_TOOL, ZAM_REST_CHANNEL_LIBRARY, ZAM_REST_CONFIG};
    } else {
        m_zamFiles = QStringList{ONLINE_CONFIG_TOOL, ZAM_BINARY_OLD, ONLINE_CONFIG_LIBRARY,
                                 ZAM_SERVICE_OLD, ZAM_GATHER_LOGS_SCRIPT};
    }
}

CKXZAMAdapter::~CKXZAMAdapter() = default;

QString CKXZAMAdapter::zamFilePath(const QString& name) const {
    return QDir(m_zamDirectory).filePath(name);
}

int CKXZAMAdapter::install() {
    logEntry("install");
    const QString inputFile = zamFilePath(ZAM_DEPLOY_INPUT_FILE);
    // a file that stays is replaced by the write below
    CGlobal::deleteFile(inputFile);
    QString requestor;
    bool tpmBypass = false;
    if (m_metadata != nullptr) {
        requestor = m_metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
        tpmBypass = m_metadata->getBool(NS_SETTINGS, kTpmByPassFlag);
    }
    QStringList arguments;
    QString inputText;
    if (tpmBypass || requestor.compare(ZAM_TPM_BYPASS_REQUESTOR, Qt::CaseInsensitive) == 0) {
        // Has to come before prepareAndRun(), which appends to both: what is added here stays
        // ahead of the input contents and the other arguments.
        addTpmBypassOption(arguments, inputText);
    }
    const int result =
        prepareAndRun(ZAM_OPERATION_DEPLOY, arguments, inputText, inputFile,
                      m_shortTimeout ? kShortDeployRunLimitMs : kDeployRunLimitMs, QString());
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("ZAM completed return code : %1").arg(result),
                  kResultLogFlags);
    return result;
}

// Passes m_sourcePath as the root value, where install() and verify() pass an empty string, and
// leaves the run limit to the caller.
int CKXZAMAdapter::stage(KIntentList& needsInstall, bool& ownPackageFound, QString& ownPackageFile,
                         int runLimitMs) {
    logEntry("stage");
    QStringList arguments;
    QString inputText;
    addTpmBypassOption(arguments, inputText);
    // an earlier stage input file is replaced by the write
    int result = prepareAndRun(ZAM_OPERATION_STAGE, arguments, inputText,
                               zamFilePath(ZAM_STAGE_INPUT_FILE), runLimitMs, m_sourcePath);
    // A true return from parseCombinedReport() means failure and turns even a successful run into
    // kRunGeneralFailure.
    if (ranToReport(result)) {
        bool needsInstallEmpty = false;
        if (parseCombinedReport(needsInstall, ownPackageFound, ownPackageFile, needsInstallEmpty,
                                false)) {
            result = kRunGeneralFailure;
        }
    }
    ORQ_LOG_AUDIT(LogLevel::Info, QStringLiteral("ZAM return code while stage is : %1").arg(result),
                  kResultLogFlags);
    return result;
}

int CKXZAMAdapter::verify(KIntentList& needsInstall) {
    logEntry("verify");
    const QString inputFile = zamFilePath(ZAM_VERIFY_INPUT_FILE);
    if (!CGlobal::deleteFile(inputFile)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral(" Unable to remove inputfile "));
    }
    // Earlier reports are cleared before the run so that they do not mix with the one it writes; a
    // removal that fails is logged and verifying goes on.
    removeOldCombinedReports();
    QStringList arguments;
    QString inputText;
    addTpmBypassOption(arguments, inputText);
    int result = prepareAndRun(ZAM_OPERATION_VERIFY, arguments, inputText, inputFile,
                               kVerifyRunLimitMs, QString());
    KIntentList found;
    if (ranToReport(result)) {
        bool ownPackageFound = false;
        QString ownPackageFile;
        bool needsInstallEmpty = false;
        if (parseCombinedReport(found, ownPackageFound, ownPackageFile, needsInstallEmpty, true)) {
            result = kRunGeneralFailure;
        } else {
            // What still needs installing decides, not the exit code: code 1 maps to
            // kRunSuccessRebootRequired, yet the result is 0 when nothing is left and
            // kVerifyActivationFailed when something is.
            result = needsInstallEmpty ? 0 : kVerifyActivationFailed;
        }
    }
    ORQ_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("ZAM return code while verify is : %1").arg(result),
                  kResultLogFlags);
    // Assigned on every path, so entries from an earlier call do not survive a run whose report
    // was not read.
    needsInstall = found;
    return result;
}

void CKXZAMAdapter::removeOldCombinedReports() {
    QDir directory(m_zamDirectory);
    const QStringList names =
        directory.entryList(QStringList{ZAM_COMBINED_REPORT_ANY_PATTERN},
                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        ORQ_LOG(LogLevel::Info, QStringLiteral(" combined report files : %1 ").arg(name));
        // The name alone decides how an entry is removed: "Report.XML" goes as a file, a name
        // without xml or csv as a directory tree.
        const QString path = directory.filePath(name);
        // a report is an xml or csv file; anything else is the manager's folder
        if (!name.contains(QLatin1String("xml"), Qt::CaseInsensitive) &&
            !name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            ORQ_LOG(LogLevel::Info,
                    CGlobal::removeDirectoryRecursively(path)
                        ? QStringLiteral("combinedreport folder is removed")
                        : QStringLiteral(" not able to remove combinedreport folder"));
        } else {
            ORQ_LOG(LogLevel::Info, CGlobal::deleteFile(path)
                                        ? QStringLiteral("combinedreport file is removed")
                                        : QStringLiteral(" not able to remove combinedreport"));
        }
    }
}

int CKXZAMAdapter::prepareAndRun(const QString& operation, QStringList& arguments,
                                 QString& inputText, const QString& inputFile, int runLimitMs,
                                 const QString& rootValue) {
    const QString contents = prepareInputFileContents(operation);
    if (contents.isEmpty()) {
        // refused and logged: no input file, no manager
        return kRunFailed;
    }
    inputText += contents;
    // Filled by encryptInputFile() and handed to the program on its standard input, not among the
    // arguments, so the encryption has to come before the run.
    QString wrappedKey;
    // a failed hand-over is logged; the manager then fails on its input and
    // its exit code tells
    encryptInputFile(inputText, inputFile, wrappedKey);
    buildArguments(arguments, inputFile, operation);
    return runKXZAM(arguments, runLimitMs, wrappedKey, rootValue);
}

int CKXZAMAdapter::runKXZAM(const QStringList& arguments, int runLimitMs,
                            const QString& standardInput, const QString& rootValue) {
    logEntry("runKXZAM");
    const QString workingDir = QDir(m_zamDirectory).absoluteFilePath(ZAM_EXECUTABLE_DIR);
    const QString program =
        workingDir + QLatin1Char('/') + (m_newFileNames ? ZAM_BINARY : ZAM_BINARY_OLD);
    ORQ_LOG(LogLevel::Info, QStringLiteral("In runKXZAM(); programName=%1 argList=%2")
                                .arg(program, CGlobal::maskSecrets(arguments)));

    // Listed before the program starts; a later listing would count files created by this run
    // among the existing ones.
    const QStringList existingFiles = QDir(CPlatform::hostPath(ZAM_EXECUTION_DETAILS_DIR))
                                          .entryList(QStringList{ZAM_EXECUTION_DETAILS_PATTERN},
                                                     QDir::AllEntries | QDir::NoDotAndDotDot);
    auto watcher = std::make_unique<CZamGranularUpdate>(existingFiles, m_metadata);
    watcher->start(QThread::InheritPriority);

    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    const bool ended =
        CGlobal::runZAMProcess(workingDir, program, arguments, standardInput.toUtf8(), output,
                               errors, exitCode, runLimitMs, rootValue, m_newFileNames);
    // exitCode starts as 0, which maps to kRunSuccess, so it is looked at only when
    // runZAMProcess() returned true. Otherwise a run that did not end properly could pass for a
    // success.
    const int result = ended ? validateCommandResponse(exitCode) : kRunFailed;

    watcher->stop();
    // the watcher looks at its stop flag between pauses of 10 s
    CGlobal::sleepMilliseconds(kWatcherGraceMs);
    // its pauses follow the clock, so the wait for its end goes on the clock
    while (!watcher->hasEnded()) {
        CClock::sleepMs(kWatcherJoinSliceMs);
    }
    // Has to precede reset(), because destroying a QThread whose thread still runs is a fatal
    // error in Qt.
    watcher->wait();
    watcher.reset();

    ORQ_LOG(LogLevel::Info,
            QStringLiteral("output = [%1] error = [%2]").arg(upToZero(output), upToZero(errors)));
    return result;
}

// Appends to what the caller already put in. Verifying gets neither of the two extra options, and
// the file path must directly follow ZAM_OPT_INPUTFILE_ENC: a staging list ends in
// ZAM_OPT_OVERRIDE_DB, ZAM_OPT_INPUTFILE_ENC, path.
void CKXZAMAdapter::buildArguments(QStringList& arguments, const QString& inputFile,
                                   const QString& operation) {
    if (operation == ZAM_OPERATION_STAGE) {
        arguments.append(ZAM_OPT_OVERRIDE_DB);
    } else if (operation == ZAM_OPERATION_DEPLOY && m_metadata != nullptr &&
               m_metadata->getBool(NS_SETTINGS, kIgnoreWarnings)) {
        arguments.append(ZAM_OPT_IGNORE_WARNINGS);
    }
    arguments.append(ZAM_OPT_INPUTFILE_ENC);
    arguments.append(inputFile);
}

// Negative codes have two cases each because an exit status can arrive signed or as an unsigned
// byte: -1 is 256 - 1 = 255, -2 is 254 and -3 is 253. Codes without a case, such as 2 or 252,
// become kRunFailed.
int CKXZAMAdapter::validateCommandResponse(int exitCode) {
    logEntry("validateCommandResponse");
    switch (exitCode) {
        case 0:
            return kRunSuccess;
        case 1:
            return kRunSuccessRebootRequired;
        case 3:
            return kRunUpToDate;
        case 255:
        case -1:
            return kRunGeneralFailure;
        case 254:
        case -2:
            return kRunBadParameter;
        case 253:
        case -3:
            return kRunFailedToRunComponent;
        default:
            return kRunFailed;
    }
}

// Reads the same raw exit codes as validateCommandResponse(), not its results. It tells one more
// pair apart, 252 and -4, which the other function folds into kRunFailed; an unlisted code such as
// 2 gives "Unknown".
QString CKXZAMAdapter::convertToTQSNodeStatus(int nodeReturnCode) {
    logEntry("convertToTQSNodeStatus");
    switch (nodeReturnCode) {
        case 0:
            return QStringLiteral("Success");
        case 1:
            return QStringLiteral("SuccessRebootRequired");
        case 3:
            return QStringLiteral("UptoDate");
        case 255:
        case -1:
            return QStringLiteral("GeneralFailure");
        case 254:
        case -2:
            return QStringLiteral("BadParameter");
        case 253:
        case -3:
            return QStringLiteral("FailedToRunComponent");
        case 252:
        case -4:
            return QStringLiteral("CommandFailed");
        default:
            return QStringLiteral("Unknown");
    }
}

bool CKXZAMAdapter::isKXZAMRunning() {
    logEntry("isKXZAMRunning");
    return false;
}
