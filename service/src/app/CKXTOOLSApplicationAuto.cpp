// The commands the application starts on its own: the automatic deploy over
// the controller's queue and the recovery of an interrupted installation;
// and the start-up decision whether a bare start is a command run.
#include <QFile>

#include "app/CKXTOOLSApplication.h"
#include "command/CommandIndex.h"
#include "constants/Constants.h"
#include "constants/VersionConstants.h"
#include "factory/CCommandExecutorFactory.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "report/ReportTexts.h"

namespace {
const QString kModeAutoStage = QStringLiteral("autostage");
const QString kModeAutoDeploy = QStringLiteral("autodeploy");
const QString kModeAutoDeployReboot = QStringLiteral("autodeployreboot");
const QString kModeOnDemand = QStringLiteral("ondemand");

// the request states in which a deployment another requestor asked for may go on
const QStringList kAutoDeployStates = {
    DEPLOY_STATE_NAMES.at(DEPLOY_STATE_STAGED),
    DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING),
    DEPLOY_STATE_NAMES.at(DEPLOY_STATE_SCHEDULED),
};
// Extends the list above, so it has to stay defined after it: within one source file such
// constants are initialised from top to bottom.
const QStringList kAutoDeployRebootStates =
    kAutoDeployStates + QStringList{DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLED_PENDING_REBOOT)};

// Ignores case, and a null string equals an empty one, so a value that was never set simply
// matches none of the mode words.
bool sameWord(const QString& left, const QString& right) {
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

// the version fields read as decimal integers; missing or not a number reads as 0
int versionField(const QStringList& fields, int index) {
    // A short version is allowed: "2" has no field 1, so its minor number reads as 0.
    if (index >= fields.size()) {
        return 0;
    }
    bool ok = false;
    // The whole field must be a number. "5" gives 5, while "5b" fails the conversion and gives 0,
    // not 5.
    const int value = fields.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}
}  // namespace

CKXTOOLSApplication::Context CKXTOOLSApplication::context() {
    // The pointers aim at this object's own members, so a context must not be used after the
    // application object is gone.
    return {&m_metadata, &m_adapter, &m_tqs, &m_json, m_talvarMode, m_supportedPlatform};
}

int CKXTOOLSApplication::runAutoMode() {
    return runAutoMode(context());
}

// Works from the context alone. The checks run from cheap to costly: the mode word, then who asked
// and in which state, and only then is an executor created. A return of 1 covers refusals as well
// as errors; otherwise the executor's own result is passed on.
int CKXTOOLSApplication::runAutoMode(const Context& context) {
    const QString mode = context.metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_MODE);
    if (!mode.contains(QStringLiteral("auto"), Qt::CaseInsensitive)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    if (sameWord(mode, kModeAutoStage)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Execute deploy or deployreboot command to deploy the components in "
                               "the task queue or change the auto mode to autodeploy or "
                               "autodeployreboot."));
        return 0;
    }
    // The test for "auto" above is only a substring match, so a word such as "autoother" gets this
    // far. It matches neither deploy mode and ends with 1.
    const bool deploy = sameWord(mode, kModeAutoDeploy);
    if (!deploy && !sameWord(mode, kModeAutoDeployReboot)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }

    // The last argument is where the command run passes its queued-update flag. It is fixed to
    // true here, since the automatic deploy works on the controller's queue, and to false in the
    // recovery below.
    CCommandExecutorFactory factory(context.metadata, context.adapter, context.tqs, true,
                                    context.talvarMode, false, true);
    const QString status =
        context.metadata->getString(NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    const QString requestor =
        context.metadata->getString(TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    const QStringList& states = deploy ? kAutoDeployStates : kAutoDeployRebootStates;
    // An administrator's request passes in any state. For another requestor the state decides:
    // installed with a reboot pending goes on under autodeployreboot but stops here under
    // autodeploy.
    if (!sameWord(requestor, REQUESTOR_OS_ADMINISTRATOR) &&
        !states.contains(status, Qt::CaseInsensitive)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Operation Requestor is %1 and Request state is %2, "
                                               "not starting deployment")
                                    .arg(requestor, status));
        return 1;
    }
    CCommandExecutorSharedPtr executor;
    if (!factory.createCommandExecutor(deploy ? CommandIndex::DEPLOY : CommandIndex::DEPLOYREBOOT,
                                       KIntentList(), executor, false)) {
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing deployment\n"));
    return executor->execute();
}

int CKXTOOLSApplication::recoverInitialisation() {
    return recoverInitialisation(context());
}

// Runs the DEPLOYFINISH command. The command run calls this when the recovery marker file exists
// and drops its own command on any result other than 0, so a failure to create the executor must
// not return 0.
int CKXTOOLSApplication::recoverInitialisation(const Context& context) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In CKXTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(context.metadata, context.adapter, context.tqs, true,
                                    context.talvarMode, false, false);
    CCommandExecutorSharedPtr executor;
    if (!factory.createCommandExecutor(CommandIndex::DEPLOYFINISH, KIntentList(), executor,
                                       false)) {
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}

bool CKXTOOLSApplication::isOnDemandStartRequested() {
    return isOnDemandStartRequested(&m_metadata);
}

// Answers true only for a readable record whose mode is ondemand. With the self-update member
// unset that is enough; with it set, the provider type must also name this tool's version.
bool CKXTOOLSApplication::isOnDemandStartRequested(CORQMetadataInterface* metadata) {
    // straight from the record file: the metadata interface would create a
    // missing record, and an unreadable one must make this a service start
    bool loaded = false;
    const KSharedPtr record = CKIntent::loadFromJsonFile(TOOLS_DATA_CLASS, &loaded);
    if (!loaded || record.isNull()) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("Mode value could not be retrieved. Setting the value to autostage."));
        return false;
    }
    if (!sameWord(record->getString(orqdata::MEMBER_MODE, nullptr), kModeOnDemand)) {
        return false;
    }
    // the controller is asked next: with the stored credentials, not with
    // none (the command run takes them only later), or its refusal is
    // reported as missing credentials
    metadata->reloadStoredCredentials();
    if (!metadata->getBool(TOOL_NAMESPACE, report::MEMBER_IS_SELF_UPDATE)) {
        return true;
    }
    QString headers;
    // An empty provider type means the controller gave no usable answer, so there is nothing to
    // compare the version with and the start is not treated as a command run.
    const QString providerType = metadata->getKXORQProviderType(headers);
    if (providerType.isEmpty()) {
        return false;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("The provider type from TQS is %1 and the kxorqversion "
                                           "is %2")
                                .arg(providerType, toolVersionMarker()));
    // A substring match, since the provider type may hold more than the version. Tool version
    // 3.1.4 is looked for as "3_1_4".
    return providerType.contains(toolVersionMarker(), Qt::CaseSensitive);
}

void CKXTOOLSApplication::getArguments(QStringList& arguments) const {
    // The program name stays in as element 0; the command run removes it before parsing.
    arguments.clear();
    for (int i = 0; i < m_argc; ++i) {
        arguments.append(QString::fromLocal8Bit(m_argv[i]));
    }
}

int CKXTOOLSApplication::readRecordFromFile(const QString& path, CKIntent& record) {
    return CORQMetadataInterface::readRecordFromJsonFile(path, record);
}

// Only major and minor decide: "2.4.9" is below, "2.5.0" is not. An empty or unreadable version
// reads as 0.0 and therefore counts as below.
bool CKXTOOLSApplication::isVersionBelow250(const QString& version) {
    const QStringList fields = version.split(QLatin1Char('.'));
    const int major = versionField(fields, 0);
    const int minor = versionField(fields, 1);
    // The third field may carry a build suffix: in "2.5.3-12" it is "3-12", and cutting at the
    // dash leaves 3. The value is used for the log line only.
    const int submajor =
        fields.size() > 2 ? versionField(fields.at(2).split(QLatin1Char('-')), 0) : 0;
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    return major < 2 || (major == 2 && minor < 5);
}

QString CKXTOOLSApplication::toolVersion() {
    return QStringLiteral("%1.%2.%3")
        .arg(TOOL_VERSION_MAJOR)
        .arg(TOOL_VERSION_MINOR)
        .arg(TOOL_VERSION_PATCH);
}

// Must keep the underscore form, because the on-demand check searches the provider type for
// exactly this text.
QString CKXTOOLSApplication::toolVersionMarker() {
    return toolVersion().replace(QLatin1Char('.'), QLatin1Char('_'));
}
