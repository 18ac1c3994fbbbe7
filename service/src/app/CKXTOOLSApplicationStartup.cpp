// Start-up work of the application object that the command run shares with
// the service. Several are still least forms (marked); they grow here.
#include <QFile>

#include "app/CKXTOOLSApplication.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "constants/CommandConstants.h"
#include "factory/CCommandExecutorFactory.h"
#include "global/CGlobal.h"
#include "logger/CLogger.h"

void CKXTOOLSApplication::getArguments(QStringList& arguments) const {
    arguments.clear();
    for (int i = 0; i < m_argc; ++i) {
        arguments.append(QString::fromLocal8Bit(m_argv[i]));
    }
}

// least form: no stored on-demand mode turns a bare start into a command run
bool CKXTOOLSApplication::isOnDemandStartRequested() {
    return false;
}

// finishes an interrupted installation by running DEPLOYFINISH
int CKXTOOLSApplication::recoverInitialisation() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("In CKXTOOLSApplication::recoverInitialisation()"));
    CCommandExecutorFactory factory(&m_metadata, &m_adapter, &m_tqs, true, m_talvarMode, false,
                                    false);
    CCommandExecutorSharedPtr executor;
    if (!factory.createCommandExecutor(CommandIndex::DEPLOYFINISH, KIntentList(), executor,
                                       false)) {
        return 1;
    }
    return executor->execute();
}

// least form: credentials given on the command line go to the adapter and
// leave the parameter list; nothing is prompted for or stored here
void CKXTOOLSApplication::handleBMXCredentials(int commandIndex, KIntentList& parameters) {
    Q_UNUSED(commandIndex);
    QString userName;
    QString password;
    for (int i = parameters.size() - 1; i >= 0; --i) {
        const QString name = parameters.at(i)->getString(PARAMETER_NAME_ATTRIBUTE, nullptr);
        const QString value = parameters.at(i)->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr);
        if (name.compare(PARAMETER_BMXUSERNAME, Qt::CaseInsensitive) == 0) {
            userName = value;
        } else if (name.compare(PARAMETER_BMXPASSWORD, Qt::CaseInsensitive) == 0) {
            password = value;
        } else {
            continue;
        }
        parameters.removeAt(i);
    }
    if (!userName.isEmpty() && !password.isEmpty()) {
        m_adapter.setBMXCredentials(userName, password);
    }
}

// least form: the system details are not printed yet
void CKXTOOLSApplication::printSystemDetails() {}

// least form: no provider migration; the records are created on first use
int CKXTOOLSApplication::migrateProvider(bool force) {
    Q_UNUSED(force);
    return 0;
}

// least form: no installation backup is imported
int CKXTOOLSApplication::importInstallingBackup(bool force, CORQMetadataInterface* metadata,
                                                CTQSAdapter* adapter, CTQSInterface* tqs,
                                                bool talvarMode) {
    Q_UNUSED(force);
    Q_UNUSED(metadata);
    Q_UNUSED(adapter);
    Q_UNUSED(tqs);
    Q_UNUSED(talvarMode);
    return 0;
}

// least form: the automatic mode is not switched to "autostage"
int CKXTOOLSApplication::setModeToAutoStage(CORQMetadataInterface* metadata, CTQSAdapter* adapter,
                                            CTQSInterface* tqs, bool talvarMode,
                                            bool queuedUpdateMode) {
    Q_UNUSED(metadata);
    Q_UNUSED(adapter);
    Q_UNUSED(tqs);
    Q_UNUSED(talvarMode);
    Q_UNUSED(queuedUpdateMode);
    return 0;
}
