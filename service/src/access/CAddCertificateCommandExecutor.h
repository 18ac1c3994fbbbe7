#ifndef ORQ_CADDCERTIFICATECOMMANDEXECUTOR_H
#define ORQ_CADDCERTIFICATECOMMANDEXECUTOR_H

#include <QString>

#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// ADDCERTIFICATE: the client certificate for the channel login. The
// private-key file and its password are asked on the terminal (the
// password without echo); a login with the certificate alone proves it,
// and only then is it stored and used.
class CAddCertificateCommandExecutor : public CCommandExecutor {
public:
    // the oldest controller that takes a client certificate
    static constexpr int kMinimumGeneration = 5;
    static constexpr float kMinimumVersion = 2.1f;
    // the result when the controller cannot take one
    static constexpr int kNotSupported = 15;

    CAddCertificateCommandExecutor(bool autoMode, bool silent,
                                   CORQMetadataInterface* metadataInterface,
                                   CTQSAdapter* tqsAdapter, const KIntentList& parameters);
    ~CAddCertificateCommandExecutor() override;

    // 0 stored; 15 the controller cannot take it; 1 a file is missing, the
    // controller refused the certificate or it could not be stored
    int execute() override;
    // the controller's firmware is new enough (generation 5 from 2.10 on, or later)
    bool isCommandAllowed() override;
    // apply, test and store: 0 when the certificate worked and was stored
    int addCertificate();

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const KIntentList& parameters() const { return m_parameters; }

private:
    CTQSAdapter* m_tqsAdapter;
    KIntentList m_parameters;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};

#endif  // ORQ_CADDCERTIFICATECOMMANDEXECUTOR_H
