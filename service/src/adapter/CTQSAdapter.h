#ifndef ORQ_CTQSADAPTER_H
#define ORQ_CTQSADAPTER_H

#include <QByteArray>
#include <QString>
#include <memory>

class CCryptoInterface;

// The controller namespace adapter: every controller request of the process
// passes through it. This is its least form: it is set up and torn down as
// the full adapter is (key file, tool directory, resource-table choice, the
// cross-process lock file), but it reaches no controller.
class CTQSAdapter {
public:
    CTQSAdapter(const QString& applicationDir, bool flag, bool isRedfish);
    ~CTQSAdapter();
    CTQSAdapter(const CTQSAdapter&) = delete;
    CTQSAdapter& operator=(const CTQSAdapter&) = delete;

    // false: no controller can be reached through this form of the adapter
    bool isControllerReachable() const;

    // ---- credential store ------------------------------------------------------
    // The controller user name and password (held scrambled in memory) or
    // client certificate, kept persistently in the controller details record
    // with the password and key password encrypted under a data key that
    // the key file holds wrapped. Results: 0 success, else non-zero.
    void setBMXCredentials(const QString& userName, const QString& password);
    // both empty when none are held
    void getBMXCredentials(QString& userName, QString& password) const;
    void setBMXCertificate(const QString& certificatePath, const QString& privateKeyPath,
                           const QString& privateKeyPassword);
    // 1 when there is no controller details record; with load false only
    // the key material is taken into memory
    int loadStoredCredentials(bool load);
    // empty values and provider type 0 leave their members as stored
    int saveCredentialsRecord(const QString& passphrase, const QString& userName,
                              const QString& encryptedPassword, int providerType);
    int saveCertificateRecord(const QString& passphrase, const QString& certificatePath,
                              const QString& privateKeyPath,
                              const QString& encryptedPrivateKeyPassword, int providerType);
    // new key material: key file and passphrase in the record
    int initialiseKeys();
    // 1 when nothing is stored
    int removeStoredCredentials();
    int removeStoredCertificate();
    int importCredentials(const QString& userName, const QString& password);
    int importCertificateFromFile(const QString& certificatePath, const QString& privateKeyPath,
                                  const QString& privateKeyPassword);
    // Brings the held credentials in line with the store (another process may
    // have changed it): 1 only when the store is as last loaded or imported
    // here (or holds nothing to load), else 0 or the load's result.
    int reloadStoredCredentials();
    // under the cross-process lock: 0 when the server reports its TPM module
    // enabled and present, 1 when it is absent or disabled, or the lock
    // cannot be taken
    int isTpmModuleAbsent();
    // Under the cross-process lock: 0 with the controller's security state
    // ("Production", "High Security", "FIPS", "CNSA"), nonzero when it cannot
    // be read (the text untouched).
    int getSecurityState(QString& state);
    // least form: the certificate-login and strict-CAC settings; 1 (flags
    // untouched) while no controller can be reached
    int getCertificateLoginFlags(bool& certificateLogin, bool& strictCac);

    const QString& applicationDir() const { return m_applicationDir; }
    bool isRedfish() const { return m_isRedfish; }
    // least form: false, no controller client logs in with the app account yet
    bool isBMX7() const { return false; }
    // the cross-process lock file's descriptor, -1 when it could not be opened
    int lockFd() const { return m_lockFd; }

private:
    QString m_applicationDir;
    QString m_toolDir;
    QString m_keyFile;
    bool m_flag;
    bool m_isRedfish;
    int m_lockFd = -1;
    // ---- credential store --------------------------------------------------------
    // the key material; null until the store first needs it
    std::unique_ptr<CCryptoInterface> m_cryptoInterface;
    // scrambled texts (CGlobal::scrambleText), empty when none are held
    QByteArray m_bmxUser;
    QByteArray m_bmxPassword;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
    // the stored user name and encrypted password as last loaded or
    // imported, so a reload sees when another process changed them
    QString m_loadedUser;
    QString m_loadedEncryptedPassword;

    // the key material, loaded or generated as an import needs it
    int prepareKeys();
    // an import's secret encrypted under the prepared data key
    int encryptForStore(const QString& secret, QString& encrypted);
    // the held key material and credentials dropped
    void forgetCredentials();
    // Client-life hooks of the store; the REST client's life completes them.
    // Hands the held user name and password (certificate false) or the
    // certificate settings (true) to the REST client object, creating it
    // when there is none. Does nothing yet.
    void updateClientCredentials(bool certificate);
    // Drops the REST client object (its destruction logs out); the next
    // request creates a new one. Does nothing yet.
    void releaseClient();
};

#endif  // ORQ_CTQSADAPTER_H
