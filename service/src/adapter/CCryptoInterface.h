#ifndef ORQ_CCRYPTOINTERFACE_H
#define ORQ_CCRYPTOINTERFACE_H

#include <QString>

// Holds the two keys of the agent's data protection as key text: the session
// (data) key and the passphrase key that wraps it. 32-byte keys encrypt and
// decrypt with AES-256 (the credential store); 16-byte keys only encrypt,
// with AES-128, in the update manager's layout. The object stores nothing by
// itself; its user keeps the exported texts.
class CCryptoInterface {
public:
    enum KeyType : int { SessionKey = 0, PassphraseKey = 1 };

    CCryptoInterface();
    explicit CCryptoInterface(int keyLength);

    // 0 success, 1 failure; a failure leaves the keys and outputs unchanged
    int generateKey(int keyType);
    int exportKey(int keyType, QString& keyTextOut, bool wrap);
    int importKey(int keyType, const QString& keyText, bool wrapped);
    int encryptData(const QString& plain, QString& cipherHex);
    int decryptData(const QString& cipherHex, QString& plain);

private:
    QString m_passphraseKey;
    int m_keyLength;
    QString m_sessionKey;
};

#endif  // ORQ_CCRYPTOINTERFACE_H
