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

    // The controller user name and password, held scrambled in memory
    // (until the credential store and the REST client are built, nothing
    // else happens).
    void setBMXCredentials(const QString& userName, const QString& password);
    // both empty when none are held
    void getBMXCredentials(QString& userName, QString& password) const;
    // under the cross-process lock: 0 when the server reports its TPM module
    // enabled and present, 1 when it is absent or disabled, or the lock
    // cannot be taken
    int isTpmModuleAbsent();
    // Under the cross-process lock: 0 with the controller's security state
    // ("Production", "High Security", "FIPS", "CNSA"), nonzero when it cannot
    // be read (the text untouched).
    int getSecurityState(QString& state);

    const QString& applicationDir() const { return m_applicationDir; }
    bool isRedfish() const { return m_isRedfish; }
    // the cross-process lock file's descriptor, -1 when it could not be opened
    int lockFd() const { return m_lockFd; }

private:
    QString m_applicationDir;
    QString m_toolDir;
    QString m_keyFile;
    bool m_flag;
    bool m_isRedfish;
    int m_lockFd = -1;
    std::unique_ptr<CCryptoInterface> m_cryptoInterface;
    // scrambled texts (CGlobal::scrambleText), empty when none are held
    QByteArray m_bmxUser;
    QByteArray m_bmxPassword;
};

#endif  // ORQ_CTQSADAPTER_H
