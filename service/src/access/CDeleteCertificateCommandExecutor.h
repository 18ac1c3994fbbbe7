#ifndef ORQ_CDELETECERTIFICATECOMMANDEXECUTOR_H
#define ORQ_CDELETECERTIFICATECOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// CLEARCERTIFICATE: removes the stored controller certificate details.
// Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CDeleteCertificateCommandExecutor : public CCommandExecutor {
public:
    CDeleteCertificateCommandExecutor(bool autoMode, bool silent,
                                      CORQMetadataInterface* metadataInterface,
                                      CTQSAdapter* tqsAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }

private:
    CTQSAdapter* m_tqsAdapter;
};

#endif  // ORQ_CDELETECERTIFICATECOMMANDEXECUTOR_H
