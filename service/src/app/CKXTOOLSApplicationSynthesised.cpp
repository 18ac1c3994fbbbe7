// Commands the application builds as if a user had typed them, run through
// the executor factory: for the application itself and for executors that
// reuse SET, IMPORTCONFIG and the queued-update run.
#include <QFile>

#include "app/CKXTOOLSApplication.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "config/CExportConfigCommandExecutor.h"
#include "constants/CommandConstants.h"
#include "constants/ExportConstants.h"
#include "factory/CCommandExecutorFactory.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"
#include "sync/CDeregistrationMark.h"

namespace {
// Kept in the name=value form of the command line because it goes through CCommand's parsing,
// unlike the other commands here, which build their parameter records directly.
const QString kAutoStageArgument = QStringLiteral("mode=autostage");

// The value attribute is left unset rather than set to an empty string, so a bare switch differs
// from a parameter given a blank value.
KSharedPtr parameterRecord(const QString& name) {
    KSharedPtr parameter = KSharedPtr::create();
    parameter->setString(PARAMETER_NAME_ATTRIBUTE, name);
    return parameter;
}

KSharedPtr parameterRecord(const QString& name, const QString& value) {
    KSharedPtr parameter = parameterRecord(name);
    parameter->setString(PARAMETER_VALUE_ATTRIBUTE, value);
    return parameter;
}
}  // namespace

// Parses SET with the fixed argument, then hands the parsed parameters to an executor from the
// factory. The caller is told nothing: a deregistration mark, a refused argument and a failed SET
// all end in a plain return.
void CKXTOOLSApplication::setModeToAutoStage(CORQMetadataInterface* metadata, CTQSAdapter* adapter,
                                             CTQSInterface* tqs, bool talvarMode,
                                             bool queuedUpdateMode) {
    // the switch starts the service: not of its own accord after the
    // administrator's deregistration
    if (CDeregistrationMark::isSet()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("ORQ was deregistered by the administrator: the mode stays as it "
                               "is and no service is started"));
        return;
    }
    CCommand command(CommandIndex::SET, QStringLiteral("SET"), kAutoStageArgument, metadata);
    command.validateParameters();
    const KSharedPtr record = command.commandRecord();
    // The return value of validateParameters() is not needed: CCommand starts with an empty record
    // and buildCommandRecord() writes the name, so a record without a name means the parse did not
    // finish.
    if (record.isNull() || !record->hasAttribute(COMMAND_NAME_ATTRIBUTE)) {
        return;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("command object is created successfully \n"));
    KIntentList parameters;
    const KSharedPtr children = record->getChild(COMMAND_PARAMETERS_ATTRIBUTE, nullptr);
    if (!children.isNull()) {
        parameters = children->getIntentList(PARAMETER_LIST_ATTRIBUTE, nullptr);
    }
    CCommandExecutorFactory factory(metadata, adapter, tqs, false, talvarMode, false,
                                    queuedUpdateMode);
    CCommandExecutorSharedPtr executor;
    // The executor pointer starts out null and is used only once the factory has answered true.
    if (factory.createCommandExecutor(CommandIndex::SET, parameters, executor, false)) {
        // the mode stays as it was when SET fails; nobody acts on it here
        executor->execute();
    }
}

// Returns the executor's result, 0 for success, or 1 when the factory made no executor. It neither
// checks that the backup exists nor deletes it; importInstallingBackup() does both around its
// call.
int CKXTOOLSApplication::importSettingsFromBackup(bool quiet, CORQMetadataInterface* metadata,
                                                  CTQSAdapter* adapter, CTQSInterface* tqs,
                                                  bool talvarMode, const QString& backupFile,
                                                  bool importEverything) {
    // Built as a record and not as text, so the path goes on exactly as given, without the
    // trimming and the existence check CCommand applies to a typed import.
    KIntentList parameters{parameterRecord(PARAMETER_FILENAME, backupFile)};
    if (importEverything) {
        // The name alone carries the request; there is no value to read.
        parameters.append(parameterRecord(PARAMETER_IMPORTEVERYTHING));
    }
    CCommandExecutorFactory factory(metadata, adapter, tqs, quiet, talvarMode, true, false);
    const CCommandExecutorSharedPtr executor = factory.createBackupImportExecutor(parameters);
    // This factory call reports failure by a null pointer, where createCommandExecutor() returns a
    // bool.
    if (executor.isNull()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to create import command executor object"));
        return 1;
    }
    const int result = executor->execute();
    ORQ_LOG(LogLevel::Info, result == 0
                                ? QStringLiteral("Imported settings from backup successfully")
                                : QStringLiteral("Unable to import settings from backup"));
    return result;
}

// Hands returnCode on as the text of one parameter. A result of 1 can come from the factory's
// failure or from the executor itself; the log line tells which.
int CKXTOOLSApplication::runBMXQueuedUpdate(bool queuedUpdateMode, CORQMetadataInterface* metadata,
                                            CTQSAdapter* adapter, CTQSInterface* tqs,
                                            bool talvarMode, const QString& returnCode) {
    const KIntentList parameters{parameterRecord(PARAMETER_ORQRETURNCODE, returnCode)};
    CCommandExecutorFactory factory(metadata, adapter, tqs, false, talvarMode, false,
                                    queuedUpdateMode);
    CCommandExecutorSharedPtr executor;
    if (!factory.createCommandExecutor(CommandIndex::BMXQUEUEDUPDATE, parameters, executor,
                                       false)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("bmxqueuedupdate command executor object creation failed"));
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("bmxqueuedupdate object creation successful"));
    return executor->execute();
}

QString CKXTOOLSApplication::installingBackupPath() {
    return CExportConfigCommandExecutor::backupFilePath(BACKUP_CONFIG_INSTALLING_FILE);
}

// Returns 0 only when a backup was imported. A 1 also covers having nothing to import, so a caller
// cannot take it as proof of a failed import. The file is looked for first, so the controller is
// not asked when there is no backup.
int CKXTOOLSApplication::importInstallingBackup(bool quiet, CORQMetadataInterface* metadata,
                                                CTQSAdapter* adapter, CTQSInterface* tqs,
                                                bool talvarMode) {
    const QString path = installingBackupPath();
    if (!QFile::exists(path)) {
        return 1;
    }
    QString etag;
    if (adapter->hasToolsNamespace(etag)) {
        // the controller kept the settings: the backup is of no more use
        CGlobal::deleteFile(path);
        return 1;
    }
    const int result =
        importSettingsFromBackup(quiet, metadata, adapter, tqs, talvarMode, path, true);
    // the only copy of the settings carried across the installation is
    // kept until an import of it succeeds
    if (result == 0) {
        CGlobal::deleteFile(path);
    }
    return result;
}
