#ifndef ORQ_CCREATEAPPACCOUNTCOMMANDEXECUTOR_H
#define ORQ_CCREATEAPPACCOUNTCOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"

// "appaccount create": creates the agent's app account on the controller.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CCreateAppAccountCommandExecutor : public CCommandExecutor {
public:
    CCreateAppAccountCommandExecutor(bool autoMode, bool silent,
                                     CORQMetadataInterface* metadataInterface,
                                     const QString& userName, const QString& password);
    ~CCreateAppAccountCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const QString& userName() const { return m_userName; }
    const QString& password() const { return m_password; }

private:
    QString m_userName;
    QString m_password;
};

#endif  // ORQ_CCREATEAPPACCOUNTCOMMANDEXECUTOR_H
