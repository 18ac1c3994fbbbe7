// The credential store of the namespace adapter: the controller credentials
// in memory and in the controller details record, and the key material that
// protects the stored passwords.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <cstdlib>
#include <cstring>

#include "adapter/CCryptoInterface.h"
#include "adapter/CTQSAdapter.h"
#include "constants/BaseConstants.h"
#include "constants/BmxDetailsConstants.h"
#include "global/CFileLock.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "platform/CPlatform.h"
#include "records/CORQBMXDetails.h"

namespace {

// AES-256 keys
constexpr int kStoreKeyLength = 32;
// the key file and the record file are the agent's user's alone
constexpr int kKeyFileMode = 0600;
// a few records of the store also reach the console and the system log
constexpr int kAllOutputsLogFlags = 7;

// a text held scrambled in memory
QByteArray scrambled(const QString& text) {
    const QByteArray plain = text.toUtf8();
    char* result = CGlobal::scrambleText(plain.constData());
    const QByteArray kept(result);
    std::free(result);
    return kept;
}

// the clear text of a scrambled one; empty when it does not unscramble
QString unscrambled(const QByteArray& text) {
    if (text.isEmpty()) {
        return QString();
    }
    char* plain = CGlobal::unscrambleText(text.constData());
    if (plain == nullptr) {
        return QString();
    }
    const QString result = QString::fromUtf8(plain);
    std::memset(plain, 0, std::strlen(plain));
    std::free(plain);
    return result;
}

KSharedPtr loadDetailsRecord() {
    return CKIntent::loadFromJsonFile(BMX_DETAILS_CLASS, nullptr);
}

// the record framework writes it atomically with mode 0600
bool saveDetailsRecord(const KSharedPtr& record) {
    bool saved = false;
    CKIntent::saveToJsonFile(record, BMX_DETAILS_CLASS, &saved);
    return saved;
}

QString storedText(const KSharedPtr& record, const QString& member) {
    return record.isNull() ? QString() : record->getString(member, nullptr);
}

// The details record as stored, or a new one with the class's defaults;
// the log names which.
KSharedPtr detailsRecordToUpdate(const QString& whatIsStored) {
    KSharedPtr record = loadDetailsRecord();
    if (!record.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("DB contain BMX %1, updating the entry").arg(whatIsStored));
        return record;
    }
    ORQ_LOG_AUDIT(
        LogLevel::Info,
        QStringLiteral("DB does not contain BMX %1, creating a new entry").arg(whatIsStored),
        kAllOutputsLogFlags);
    return KSharedPtr(new CORQBMXDetails);
}

// sets the members whose values are non-empty, the provider type unless it
// is 0, and marks the record unread; true once it is saved
bool updateDetailsRecord(const QString& whatIsStored, const QList<QPair<QString, QString>>& values,
                         int providerType) {
    const CFileLock lock(CTQSAdapter::detailsRecordLockPath());
    KSharedPtr record = detailsRecordToUpdate(whatIsStored);
    for (const auto& value : values) {
        if (!value.second.isEmpty()) {
            record->setString(value.first, value.second);
        }
    }
    if (providerType != 0) {
        record->setInt(KEY_BMX_PROVIDER_TYPE, providerType);
    }
    record->setBool(KEY_BMX_IS_READ, false);
    return saveDetailsRecord(record);
}

// Empties the members in the stored record; the key file goes too when the
// record holds nothing else that needs it (keptMember is empty). 0 when
// cleared, 1 when nothing is stored or the record cannot be written.
int clearStoredMembers(const QString& whatIsStored, const QStringList& members,
                       const QString& keptMember, const QString& keyFile) {
    const CFileLock lock(CTQSAdapter::detailsRecordLockPath());
    KSharedPtr record = loadDetailsRecord();
    if (record.isNull()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("DB does not contain BMX %1, doing nothing").arg(whatIsStored));
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("DB contain BMX %1, removing it").arg(whatIsStored));
    for (const QString& member : members) {
        if (!record->setString(member, QString())) {
            return 1;
        }
    }
    if (!saveDetailsRecord(record)) {
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("In success"));
    if (storedText(record, keptMember).isEmpty()) {
        CGlobal::deleteFile(keyFile);
    }
    return 0;
}

// a stored secret in the clear; empty when it does not decrypt
QString decryptStored(CCryptoInterface& crypto, const QString& encrypted,
                      const QString& whatIsStored) {
    QString plain;
    if (!encrypted.isEmpty() && crypto.decryptData(encrypted, plain) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to decrypt bmx %1").arg(whatIsStored));
        plain.clear();
    }
    return plain;
}

bool holdsBothKeys(CCryptoInterface& crypto) {
    QString passphrase;
    QString dataKey;
    return crypto.exportKey(CCryptoInterface::PassphraseKey, passphrase, false) == 0 &&
           !passphrase.isEmpty() &&
           crypto.exportKey(CCryptoInterface::SessionKey, dataKey, false) == 0 &&
           !dataKey.isEmpty();
}

}  // namespace

QString CTQSAdapter::detailsRecordLockPath() {
    return CPlatform::hostPath(VITAL_DIRECTORY_PATH) + QLatin1Char('/') + BMX_DETAILS_CLASS +
           RECORD_LOCK_SUFFIX;
}

void CTQSAdapter::setBMXCredentials(const QString& userName, const QString& password) {
    m_bmxUser = scrambled(userName);
    m_bmxPassword = scrambled(password);
    updateClientCredentials(false);
}

void CTQSAdapter::getBMXCredentials(QString& userName, QString& password) const {
    userName = unscrambled(m_bmxUser);
    password = unscrambled(m_bmxPassword);
}

void CTQSAdapter::setBMXCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                    const QString& privateKeyPassword) {
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    m_privateKeyPassword = privateKeyPassword;
    updateClientCredentials(true);
}

int CTQSAdapter::loadStoredCredentials(bool load) {
    m_cryptoInterface = std::make_unique<CCryptoInterface>(kStoreKeyLength);
    const KSharedPtr record = loadDetailsRecord();
    if (record.isNull()) {
        return 1;
    }
    int result = m_cryptoInterface->importKey(CCryptoInterface::PassphraseKey,
                                              storedText(record, KEY_BMX_PASSPHRASE), false);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to import passphrase key"));
        return result;
    }
    QString wrappedKey;
    if (!CGlobal::readTextFile(wrappedKey, m_keyFile)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to read from AES file"));
        return 0;
    }
    result = m_cryptoInterface->importKey(CCryptoInterface::SessionKey, wrappedKey, true);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to import session key"));
        return result;
    }
    if (!load) {
        return 0;
    }

    ORQ_LOG(LogLevel::Info, QStringLiteral("Loading bmx credentials"));
    const QString userName = storedText(record, KEY_BMX_USERNAME);
    const QString encryptedPassword = storedText(record, KEY_BMX_PASSWORD);
    const QString password =
        decryptStored(*m_cryptoInterface, encryptedPassword, QStringLiteral("credentials"));

    ORQ_LOG(LogLevel::Info, QStringLiteral("Loading bmx certificate"));
    const QString certificatePath = storedText(record, KEY_BMX_CERTIFICATE_PATH);
    const QString privateKeyPath = storedText(record, KEY_BMX_PRIVATE_KEY_PATH);
    const QString encryptedKeyPassword = storedText(record, KEY_BMX_PRIVATE_KEY_PASSWORD);
    const QString keyPassword =
        decryptStored(*m_cryptoInterface, encryptedKeyPassword, QStringLiteral("certificate"));

    if (!certificatePath.isEmpty()) {
        setBMXCertificate(certificatePath, privateKeyPath, keyPassword);
    }
    if (!userName.isEmpty()) {
        setBMXCredentials(userName, password);
    }
    m_loadedUser = userName;
    m_loadedEncryptedPassword = encryptedPassword;
    m_loadedCertificatePath = certificatePath;
    return 0;
}

int CTQSAdapter::saveCredentialsRecord(const QString& passphrase, const QString& userName,
                                       const QString& encryptedPassword, int providerType) {
    const bool saved = updateDetailsRecord(QStringLiteral("credentials"),
                                           {{KEY_BMX_PASSPHRASE, passphrase},
                                            {KEY_BMX_USERNAME, userName},
                                            {KEY_BMX_PASSWORD, encryptedPassword}},
                                           providerType);
    return saved ? 0 : 1;
}

int CTQSAdapter::saveCertificateRecord(const QString& passphrase, const QString& certificatePath,
                                       const QString& privateKeyPath,
                                       const QString& encryptedPrivateKeyPassword,
                                       int providerType) {
    const bool saved =
        updateDetailsRecord(QStringLiteral("certificate"),
                            {{KEY_BMX_PASSPHRASE, passphrase},
                             {KEY_BMX_CERTIFICATE_PATH, certificatePath},
                             {KEY_BMX_PRIVATE_KEY_PATH, privateKeyPath},
                             {KEY_BMX_PRIVATE_KEY_PASSWORD, encryptedPrivateKeyPassword}},
                            providerType);
    return saved ? 0 : 1;
}

int CTQSAdapter::initialiseKeys() {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Initializing keys"));
    m_cryptoInterface = std::make_unique<CCryptoInterface>(kStoreKeyLength);
    ORQ_LOG(LogLevel::Debug, QStringLiteral("Generate pass phrase using generateKey"));
    int result = m_cryptoInterface->generateKey(CCryptoInterface::PassphraseKey);
    if (result != 0) {
        return result;
    }
    ORQ_LOG(LogLevel::Debug, QStringLiteral("Generate AES key"));
    result = m_cryptoInterface->generateKey(CCryptoInterface::SessionKey);
    if (result != 0) {
        return result;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Export the AES key using passphrase"));
    QString wrappedKey;
    result = m_cryptoInterface->exportKey(CCryptoInterface::SessionKey, wrappedKey, true);
    if (result != 0) {
        return result;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Export the passphrase"));
    QString passphrase;
    result = m_cryptoInterface->exportKey(CCryptoInterface::PassphraseKey, passphrase, false);
    if (result != 0) {
        return result;
    }
    // The passphrase is stored first and the key file written last: a stop
    // between the two leaves no key file, and the next import makes both
    // afresh. A key file of earlier keys goes first, as it could not be
    // unwrapped with the new passphrase.
    if (QFile::exists(m_keyFile) && !CGlobal::deleteFile(m_keyFile)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Store passphrase in DB"));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Store provider type %1 in DB").arg(0));
    result = saveCredentialsRecord(passphrase, QString(), QString(), 0);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to update BMX credentials to DB"));
        return result;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Store AES key in file"));
    // replaced whole or not at all: a key file cut short would leave every
    // stored password unreadable
    if (!CGlobal::writeFileAtomically(m_keyFile, wrappedKey.toLatin1(), kKeyFileMode)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to write AES key to file"));
        return 1;
    }
    return 0;
}

int CTQSAdapter::encryptForStore(const QString& secret, QString& encrypted) {
    const int result = prepareKeys();
    return result != 0 ? result : m_cryptoInterface->encryptData(secret, encrypted);
}

int CTQSAdapter::prepareKeys() {
    QString wrappedKey;
    if (!CGlobal::readTextFile(wrappedKey, m_keyFile)) {
        return initialiseKeys();
    }
    if (wrappedKey.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("File content is empty"));
        return initialiseKeys();
    }
    if (!m_cryptoInterface) {
        const int result = loadStoredCredentials(false);
        return result == 1 ? initialiseKeys() : result;
    }
    // keys already held keep every value stored under them readable
    return holdsBothKeys(*m_cryptoInterface) ? 0 : initialiseKeys();
}

int CTQSAdapter::removeStoredCredentials() {
    return clearStoredMembers(QStringLiteral("credentials"), {KEY_BMX_USERNAME, KEY_BMX_PASSWORD},
                              KEY_BMX_CERTIFICATE_PATH, m_keyFile);
}

int CTQSAdapter::removeStoredCertificate() {
    return clearStoredMembers(
        QStringLiteral("certificate"),
        {KEY_BMX_CERTIFICATE_PATH, KEY_BMX_PRIVATE_KEY_PATH, KEY_BMX_PRIVATE_KEY_PASSWORD},
        KEY_BMX_USERNAME, m_keyFile);
}

int CTQSAdapter::importCredentials(const QString& userName, const QString& password) {
    QString encryptedPassword;
    int result = encryptForStore(password, encryptedPassword);
    if (result != 0) {
        return result;
    }
    result = saveCredentialsRecord(QString(), userName, encryptedPassword, 0);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to update BMX credentials to DB"));
        return result;
    }
    setBMXCredentials(userName, password);
    m_loadedUser = userName;
    m_loadedEncryptedPassword = encryptedPassword;
    return 0;
}

int CTQSAdapter::importCertificateFromFile(const QString& certificatePath,
                                           const QString& privateKeyPath,
                                           const QString& privateKeyPassword) {
    QString encryptedKeyPassword;
    int result = encryptForStore(privateKeyPassword, encryptedKeyPassword);
    if (result != 0) {
        return result;
    }
    result =
        saveCertificateRecord(QString(), certificatePath, privateKeyPath, encryptedKeyPassword, 0);
    if (result != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to update BMX certificate to DB"));
        return result;
    }
    setBMXCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    m_loadedCertificatePath = certificatePath;
    return 0;
}

int CTQSAdapter::reloadStoredCredentials() {
    const KSharedPtr record = loadDetailsRecord();
    const QString storedUser = storedText(record, KEY_BMX_USERNAME);
    const QString storedPassword = storedText(record, KEY_BMX_PASSWORD);
    const QString storedCertificate = storedText(record, KEY_BMX_CERTIFICATE_PATH);
    const bool loaded = !m_loadedUser.isEmpty() || !m_loadedEncryptedPassword.isEmpty() ||
                        !m_loadedCertificatePath.isEmpty();
    if (!QFile::exists(m_keyFile)) {
        // nothing stored can be read any more: stop using what was held
        if (!m_bmxUser.isEmpty() || !m_bmxPassword.isEmpty() || loaded) {
            forgetCredentials();
        }
        return 0;
    }
    if (storedUser == m_loadedUser && storedPassword == m_loadedEncryptedPassword &&
        storedCertificate == m_loadedCertificatePath) {
        return 1;
    }
    // Neither a whole pair nor a certificate stored, and none loaded from
    // the store that they could replace: nothing to load. A certificate
    // stored alone is loaded, or one added without a password would never
    // be used.
    if ((storedUser.isEmpty() || storedPassword.isEmpty()) && storedCertificate.isEmpty() &&
        !loaded) {
        return 1;
    }
    // another process (or a removal here) changed them
    forgetCredentials();
    return loadStoredCredentials(true);
}

void CTQSAdapter::forgetCredentials() {
    m_bmxUser.clear();
    m_bmxPassword.clear();
    m_loadedUser.clear();
    m_loadedEncryptedPassword.clear();
    // the store's certificate goes with it; one the command line gave stays
    if (!m_loadedCertificatePath.isEmpty() && m_certificatePath == m_loadedCertificatePath) {
        m_certificatePath.clear();
        m_privateKeyPath.clear();
        m_privateKeyPassword.fill(QChar(0xFF));
        m_privateKeyPassword.clear();
    }
    m_loadedCertificatePath.clear();
    m_cryptoInterface.reset();
    releaseClient();
}
