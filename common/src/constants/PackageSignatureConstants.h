#ifndef ORQ_PACKAGESIGNATURECONSTANTS_H
#define ORQ_PACKAGESIGNATURECONSTANTS_H

// Vocabulary of the package verification: rpm, sha512sum, tar and gpg fragments.

#include <QString>
#include <QStringList>

#include "constants/BaseConstants.h"

inline const QString DEV_NULL = QStringLiteral("/dev/null");
inline const QString REDIRECT_STDERR = QStringLiteral("2>&1");
inline const QString SHA512SUM_CHECK = QStringLiteral("sha512sum -c");
inline const QString SHA512_SUFFIX = QStringLiteral(".sha512");
inline const QString OPT_TOUCH = QStringLiteral("--touch");
inline const QString ZAM_DIR_NAME_OLD = QStringLiteral("kxzam");
inline const QString ZAM_DIR_NAME = QStringLiteral("zam");
inline const QString BPK_DIR_NAME = QStringLiteral("bpk");
inline const QString RPM_COMMAND = QStringLiteral("rpm");
inline const QString RPM_OPT_IMPORT = QStringLiteral("--import");
inline const QString TAR_COMMAND = QStringLiteral("tar");
inline const QString TAR_OPT_EXTRACT = QStringLiteral("-xvf");
inline const QString TAR_OPT_LIST = QStringLiteral("-tf");
inline const QString TAR_OPT_LIST_VERBOSE = QStringLiteral("-tvf");
inline const QString RPM_OPT_CHECKSIG = QStringLiteral("--checksig");
inline const QString RPM_OPT_QUERY_PACKAGE_INFO = QStringLiteral("-qpi");
inline const QString RPM_OPT_QUERY_INFO = QStringLiteral("-qi");
inline const QString RPM_OPT_QUERY_ALL = QStringLiteral("-qa");
inline const QString RPM_OPT_QUERY = QStringLiteral("-q");
inline const QString GPG_IMPORT_KEYS_SUFFIX = QStringLiteral(".GPGimportkeys");
inline const QString GPG_PUBKEY_NAME = QStringLiteral("gpg-pubkey");
// the agent's list of the signing keys it brought into the rpm key ring:
// installed-key package names, each followed by ";"
inline const QString IMPORTED_KEYS_FILE = INSTALL_ROOT_PATH + GPG_IMPORT_KEYS_SUFFIX;
// the bundle of the maker's public keys, when the agent carries one in its
// data directory
inline const QString SIGNING_KEY_BUNDLE = QStringLiteral("KDX-GPG-Public-Keys.tar.gz");
// the directory the RPM step creates in the staging directory
inline const QString STAGING_KEY_DIRECTORY = QStringLiteral("keys");

// One of the maker's signing keys: its id (the last 8 hexadecimal digits of
// the 16 rpm prints for a signature, lower case), the file of the public key
// in the agent's data directory, and the package name under which the rpm
// key ring holds it ("gpg-pubkey-<id>-<creation stamp>").
struct CSigningKey {
    QString id;
    QString file;
    QString package;
};
// The keys the agent trusts without an import-keys command, in the order
// they are looked for. These ids stand for keys the agent does not ship
// yet: no key file of them is in the data directory.
inline const CSigningKey KNOWN_SIGNING_KEYS[] = {
    {QStringLiteral("3c4d5e6f"), QStringLiteral("3C4D5E6F.pub"),
     QStringLiteral("gpg-pubkey-3c4d5e6f-5f3a1c20")},
    {QStringLiteral("7a8b9c0d"), QStringLiteral("7A8B9C0D.pub"),
     QStringLiteral("gpg-pubkey-7a8b9c0d-61b2d4e8")},
    {QStringLiteral("e1f2a3b4"), QStringLiteral("E1F2A3B4.pub"),
     QStringLiteral("gpg-pubkey-e1f2a3b4-64c8f0a6")},
};
// an OK verdict, and never "NOT OK" anywhere in the report
inline const QString RPM_CHECKSIG_OK_REGEX =
    QStringLiteral(R"re(^(.*\.rpm):((?!NOT OK)[\s\S])*OK$)re");
inline const QString RPM_QUERY_ALL_GREP = QStringLiteral("-qa | grep");
inline const QString GREP_SIGNATURE = QStringLiteral("| grep -i signature");
// the field of "rpm -qpi" that names the signing key ("Signature   : RSA/SHA256,
// <date>, Key ID <16 hexadecimal digits>", or "(none)")
inline const QString RPM_SIGNATURE_FIELD = QStringLiteral("Signature");
inline const QString RPM_KEY_ID_TEXT = QStringLiteral("key ID");
// words of a checksig verdict that report a signature, not just digests
// ("digests signatures OK"; older rpm: "rsa sha1 (md5) pgp md5 OK")
inline const QStringList RPM_CHECKSIG_SIGNATURE_WORDS = {
    QStringLiteral("signatures"), QStringLiteral("pgp"), QStringLiteral("gpg")};
// the baseline's SHA-512 list of its components without a provable signature
inline const QString UNSIGNED_COMPONENTS_LIST =
    BPK_DIR_NAME + QStringLiteral("UnsignedComponents") + SHA512_SUFFIX;
// its signature beside it, made with the key of ZAM_SIGNING_CERTIFICATE
inline const QString UNSIGNED_COMPONENTS_SIGNATURE =
    UNSIGNED_COMPONENTS_LIST + QStringLiteral(".vexmark");
// the update manager's hash lists in the staging directory and their signatures
inline const QString ZAM_AGGREGATE_HASH_FILE = QStringLiteral("zam_aggr_linux64.hash");
inline const QString ZAM_AGGREGATE_SIGNATURE_FILE = QStringLiteral("zam_aggr_linux64.vexmark");
inline const QString ZAM_COMBINED_HASH_FILE = QStringLiteral("zam_linux64.hash");
inline const QString ZAM_COMBINED_SIGNATURE_FILE = QStringLiteral("zam_linux64.vexmark");
// the certificates the agent carries in its data directory for those
// signatures: managers from build 800 on, and older ones
inline const QString ZAM_SIGNING_CERTIFICATE = QStringLiteral("NEWBMX5.pem");
inline const QString ZAM_SIGNING_CERTIFICATE_OLD = QStringLiteral("BMX5.rsa");

#endif  // ORQ_PACKAGESIGNATURECONSTANTS_H
