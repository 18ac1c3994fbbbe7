#ifndef ORQ_CIMPORTKEYSCOMMANDEXECUTOR_H
#define ORQ_CIMPORTKEYSCOMMANDEXECUTOR_H

#include <QSharedPointer>
#include <QString>

#include "executor/CCommandExecutor.h"

class CTQSInterface;
class CSecurityUtilityLinux;

// The IMPORTKEYS command: adds the public signing keys of a directory the
// administrator names to the keys the package verification trusts. Refused
// while a deploy is installing.
class CImportKeysCommandExecutor : public CCommandExecutor {
public:
    // parameters: the command's parameter records; their values name the
    // directory (the last non-empty one)
    CImportKeysCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                               CTQSInterface* tqsInterface,
                               QSharedPointer<CSecurityUtilityLinux> securityUtility,
                               const KIntentList& parameters);
    ~CImportKeysCommandExecutor() override;

    // 0 imported; the import's non-zero result; 1 refused
    int execute() override;
    // takes the key directory from the parameters and checks the deploy state
    bool isCommandAllowed() override;

    // handed over by the factory; the command itself does not use it
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    const QSharedPointer<CSecurityUtilityLinux>& securityUtility() const {
        return m_securityUtility;
    }
    const KIntentList& parameters() const { return m_parameters; }

private:
    CTQSInterface* m_tqsInterface;
    CORQMetadataInterface* m_metadataInterface;
    KIntentList m_parameters;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    QString m_keyDirectory;
};

#endif  // ORQ_CIMPORTKEYSCOMMANDEXECUTOR_H
