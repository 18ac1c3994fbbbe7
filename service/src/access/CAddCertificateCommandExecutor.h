#ifndef ORQ_CADDCERTIFICATECOMMANDEXECUTOR_H
#define ORQ_CADDCERTIFICATECOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// ADDCERTIFICATE: stores the controller client certificate and private key
// given as parameters. Only its constructor is here so far; the command itself comes with its
// own issue, and until then it fails closed.
class CAddCertificateCommandExecutor : public CCommandExecutor {
public:
    CAddCertificateCommandExecutor(bool autoMode, bool silent,
                                   CORQMetadataInterface* metadataInterface,
                                   CTQSAdapter* tqsAdapter, const KIntentList& parameters);
    ~CAddCertificateCommandExecutor() override;

    // 1: not available yet
    int execute() override;

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const KIntentList& parameters() const { return m_parameters; }

private:
    CTQSAdapter* m_tqsAdapter;
    KIntentList m_parameters;
};

#endif  // ORQ_CADDCERTIFICATECOMMANDEXECUTOR_H
