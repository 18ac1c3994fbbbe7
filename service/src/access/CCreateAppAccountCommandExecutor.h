#ifndef ORQ_CCREATEAPPACCOUNTCOMMANDEXECUTOR_H
#define ORQ_CCREATEAPPACCOUNTCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"

// "appaccount create": creates the agent's application account on the
// newest controller, with its token in the local store, and points the
// adapter's controller client at the token login over the virtual NIC.
class CCreateAppAccountCommandExecutor : public CCommandExecutor {
public:
    // what "-p" without a value asks for (typed without echo)
    static const QString kPasswordPrompt;

    // userName null when the command had no "-u"; an empty password is asked for
    CCreateAppAccountCommandExecutor(bool autoMode, bool silent,
                                     CORQMetadataInterface* metadataInterface,
                                     const QString& userName, const QString& password);
    ~CCreateAppAccountCommandExecutor() override;

    // 0 created or already there, 1 refused or failed
    int execute() override;
    // the controller is the newest one (type 7); else the reason is shown
    bool isCommandAllowed() override;

    const QString& userName() const { return m_userName; }
    const QString& password() const { return m_password; }

private:
    QString m_userName;
    QString m_password;
};

#endif  // ORQ_CCREATEAPPACCOUNTCOMMANDEXECUTOR_H
