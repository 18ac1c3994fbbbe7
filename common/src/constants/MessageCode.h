#ifndef ORQ_MESSAGECODE_H
#define ORQ_MESSAGECODE_H

#include <QString>

// The outcomes the agent reports to the controller, the external manager and
// its status report, each named after its message key in the agent's message
// registry. The values are part of the stored state: never renumber them.
// Used as plain ints (MessageCode::Success), like LogLevel.
namespace MessageCode {
enum : int {
    ComponentFailedToDeploy = 7,
    KXZAMUnSupportedOSError = 8,
    StateChangedInServerSettings = 17,
    Success = 34,
    ClearStagingFailed = 35,
    InvalidBaselineUri = 36,
    InvalidBaselineUriDetail = 37,
    InsufficientDiskSpace = 38,
    InsufficientDiskSpaceDetail = 39,
    VirtualMediaMountingFailed = 40,
    VirtualMediaBusy = 41,
    BaselineUriIsNotAnBPK = 43,
    BaselineUriIsNotAnBPKDetail = 44,
    FileCopyError = 45,
    KXZAMExecutionError = 46,
    KXZAMInventoryFailed = 47,
    KXZAMDeploymentFailed = 48,
    KXZAMVersionMismatch = 49,
    ZamRunningInstanceFound = 50,
    StagingDirectoryValidationFailed = 51,
    StagingDirectoryValidationFailedDetail = 52,
    StagingDirectoryCreationFailed = 53,
    StagingDirectoryCreationFailedDetail = 54,
    StagingTimeOutOccurred = 55,
    RebootError = 56,
    RecoveryStageFailed = 57,
    RecoveryDeployFailed = 58,
    UnknownDataInKXServerSettings = 59,
    ScheduleMissed = 64,
    UnsupportedModeForSchedule = 65,
    InvalidScheduleTime = 66,
    StagedInOnDemandMode = 67,
    StagedInAutoMode = 68,
    DeployedInOnDemandMode = 69,
    DeployedInAutoMode = 70,
    RetryStageAtScheduleTime = 71,
    ZAMSecurityVerficationFailed = 73,
    ActivationFailed = 74,
    ActivationFailedDetail = 75,
    ActivationFailedDueToMissingFiles = 76,
    ZAMDebrandedVersion = 77,
    ZAMPreviousVersion = 78,
    InstallFailedDueToMissingFiles = 79,
    CompSecurityVerficationFailed = 80,
    RebootDetectionFailed = 81,
    WaitingForUpdateManagerInstruction = 82,
    HigherORQModeIsNeeded = 83,
    BmxQueuedUpdatePending = 86,
    BmxQueuedUpdateRebootRequired = 87,
    BmxQueuedUpdateInProgress = 88,
    BmxQueuedUpdateCompleted = 89,
    LegacyAndBmxQueuedUpdatesRequested = 90,
    BmxQueuedUpdateDisabled = 91,
    ZAMExecutionError = 101,
    ZAMInventoryFailed = 102,
    ZAMDeploymentFailed = 103,
    StagedInOnDemandBmxQueuedMode = 104,
    StagedInAutoBmxQueuedMode = 105,
    DeployedInOnDemandBmxQueuedMode = 106,
    DeployedInAutoBmxQueuedMode = 107,
    ZAMVersionMismatchInHighSecurityMode = 108,
    SystemNotInMaintenanceMode = 109,
    FailedDependencyComponent = 111,
    RebootCouldNotBeHonored = 113,
    PendingRequestAccepted = 114,
    VirtualMediaMountSuccesfull = 115,
    VirtualMediaMountRetry = 116,
    CopyingRequiredFiles = 117,
    LaunchZAMStaging = 118,
    LaunchZAMInstall = 119,
    LaunchZAMVerify = 120,
    StageComponent = 121,
    VerifyStagedFiles = 122,
    RebootingSystem = 123,
    ComponentUptoDate = 126,
    ShutDownError = 129,
    ShuttingDown = 130,
};
}  // namespace MessageCode

// registry prefix of every message id on a supported platform, and on any
// other host (the tool's short name, upper-cased)
inline const QString MESSAGE_ID_PREFIX = QStringLiteral("ORQ");
inline const QString MESSAGE_ID_PREFIX_UNSUPPORTED = QStringLiteral("KXORQ");

// The message key of a code; empty for a code without one.
QString getMessageIdKey(int code);

#endif  // ORQ_MESSAGECODE_H
