#ifndef ORQ_CDELETECERTIFICATECOMMANDEXECUTOR_H
#define ORQ_CDELETECERTIFICATECOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// CLEARCERTIFICATE: removes the stored controller client certificate
// details (what the running process holds stays).
class CDeleteCertificateCommandExecutor : public CCommandExecutor {
public:
    CDeleteCertificateCommandExecutor(bool autoMode, bool silent,
                                      CORQMetadataInterface* metadataInterface,
                                      CTQSAdapter* tqsAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    // 0 removed, 1 refused or failed (nothing stored counts as failed)
    int execute() override;
    // no deploy is staging, installing or activating
    bool isCommandAllowed() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }

private:
    CTQSAdapter* m_tqsAdapter;
};

#endif  // ORQ_CDELETECERTIFICATECOMMANDEXECUTOR_H
