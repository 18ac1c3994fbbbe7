#ifndef ORQ_CCONFIGURECOMMANDEXECUTOR_H
#define ORQ_CCONFIGURECOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

class CTQSInterface;
class CTQSAdapter;

// CONFIGURE: applies the BIOS and local-storage configuration of the
// external manager's task settings. Only its constructor is here so far; the command itself comes
// with its own issue, and until then it fails closed.
class CConfigureCommandExecutor : public CCommandExecutor {
public:
    CConfigureCommandExecutor(bool autoMode, bool silent, const KIntentList& parameters,
                              CORQMetadataInterface* metadataInterface, CTQSInterface* tqsInterface,
                              CTQSAdapter* tqsAdapter, bool talvarMode, bool serverSettings);
    ~CConfigureCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    const KIntentList& parameters() const { return m_parameters; }
    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    bool talvarMode() const { return m_talvarMode; }
    bool serverSettings() const { return m_serverSettings; }

private:
    KIntentList m_parameters;
    CTQSInterface* m_tqsInterface;
    CTQSAdapter* m_tqsAdapter;
    bool m_talvarMode;
    bool m_serverSettings;
};

#endif  // ORQ_CCONFIGURECOMMANDEXECUTOR_H
