#ifndef ORQ_TESTS_SERVICE_RPMTREETEST_H
#define ORQ_TESTS_SERVICE_RPMTREETEST_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "ManagerTreeTest.h"
#include "constants/PackageSignatureConstants.h"
#include "update/CSecurityUtilityLinux.h"

// The staging tree with the fake rpm's key ring (tests/fakes/rpm), its
// stand-in packages and keys, the agent's imported-key list, and the
// agent's certificates (ManagerTreeTest) that vouch for the baseline's lists.
class RpmTreeTest : public ManagerTreeTest {
protected:
    class CTestUtility : public CSecurityUtilityLinux {
    public:
        using CSecurityUtilityLinux::stagingDirectory;
    };

    // 16-digit key ids: one for each known key, and two of strangers
    static QString knownKeyId(int index) {
        return QStringLiteral("00112233") + KNOWN_SIGNING_KEYS[index].id;
    }
    static inline const QString kStrangerKeyId = QStringLiteral("aabbccdd99887766");
    static inline const QString kOtherStrangerKeyId = QStringLiteral("5566778801020304");
    // the creation stamp every test key has; the known keys' packages carry
    // their own stamps, which the fake's import does not know
    static inline const QString kCreated = QStringLiteral("65000000");

    // the installed-key package name rpm gives a test key
    static QString installedName(const QString& keyId) {
        return GPG_PUBKEY_NAME + QLatin1Char('-') + keyId.right(8) + QLatin1Char('-') + kCreated;
    }
    // puts packages into the fake's key ring, as an earlier import would
    void installPackages(const QStringList& names) {
        QByteArray lines = readFile(kRpmDatabase);
        for (const QString& name : names) {
            lines += name.toUtf8() + '\n';
        }
        writeFile(kRpmDatabase, lines);
    }
    void installKnownKeys(const QList<int>& indexes = {0, 1, 2}) {
        QStringList names;
        for (const int index : indexes) {
            names << KNOWN_SIGNING_KEYS[index].package;
        }
        installPackages(names);
    }
    QStringList installedPackages() const {
        return QString::fromUtf8(readFile(kRpmDatabase))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // a stand-in package in the staging directory: signed by the key (none
    // when empty), damaged or not, with description lines
    QString writePackage(const QString& name, const QString& signer, bool damaged = false,
                         const QStringList& description = {}) {
        QByteArray content = "stand-in package " + name.toUtf8() + '\n';
        if (!signer.isEmpty()) {
            content += "signed-by: " + signer.toUtf8() + '\n';
        }
        if (damaged) {
            content += "damaged: yes\n";
        }
        for (const QString& line : description) {
            content += "description: " + line.toUtf8() + '\n';
        }
        return writeFile(kStagingDir + QLatin1Char('/') + name, content);
    }
    // a stand-in public key file at a host path
    QString writeKey(const QString& hostPath, const QString& keyId) {
        return writeFile(hostPath, "-----BEGIN PGP PUBLIC KEY BLOCK-----\nkey-id: " +
                                       keyId.toUtf8() + "\ncreated: " + kCreated.toUtf8() +
                                       "\n-----END PGP PUBLIC KEY BLOCK-----\n");
    }

    // the baseline's list of its components without a provable signature,
    // signed (by default with the key of the agent's certificate)
    void writeUnsignedList(const QStringList& names, Signer signer = NewSigner) {
        writeSigned(UNSIGNED_COMPONENTS_LIST, names.isEmpty() ? QByteArray() : sha512sum(names),
                    UNSIGNED_COMPONENTS_SIGNATURE, signer);
    }
    void writeImportedKeys(const QByteArray& content) { writeFile(IMPORTED_KEYS_FILE, content); }
    QByteArray importedKeys() const { return readFile(IMPORTED_KEYS_FILE); }

    QList<QStringList> rpmCalls() const { return fakeCalls(QStringLiteral("rpm")); }
    // the calls of rpm with the option
    QList<QStringList> rpmCalls(const QString& option) const {
        QList<QStringList> calls;
        for (const QStringList& call : rpmCalls()) {
            if (call.value(0) == option) {
                calls << call;
            }
        }
        return calls;
    }

    // what was logged since the mark
    QString loggedSince(int mark) const { return log().text().mid(mark); }
    int logMark() const { return log().text().size(); }

    static inline const QString kRpmDatabase = QStringLiteral("/var/lib/rpm/fake-installed");
};

#endif  // ORQ_TESTS_SERVICE_RPMTREETEST_H
