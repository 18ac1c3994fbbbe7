#ifndef ORQ_PACKAGESIGNATURECONSTANTS_H
#define ORQ_PACKAGESIGNATURECONSTANTS_H

// Vocabulary of the package verification: rpm, sha512sum, tar and gpg fragments.

#include <QString>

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
inline const QString RPM_OPT_CHECKSIG = QStringLiteral("--checksig");
inline const QString RPM_OPT_QUERY_PACKAGE_INFO = QStringLiteral("-qpi");
inline const QString RPM_OPT_QUERY_INFO = QStringLiteral("-qi");
inline const QString RPM_OPT_QUERY_ALL = QStringLiteral("-qa");
inline const QString RPM_OPT_QUERY = QStringLiteral("-q");
inline const QString GPG_IMPORT_KEYS_SUFFIX = QStringLiteral(".GPGimportkeys");
inline const QString GPG_PUBKEY_NAME = QStringLiteral("gpg-pubkey");
// an OK verdict, and never "NOT OK" anywhere in the report
inline const QString RPM_CHECKSIG_OK_REGEX =
    QStringLiteral(R"re(^(.*\.rpm):((?!NOT OK)[\s\S])*OK$)re");
inline const QString RPM_QUERY_ALL_GREP = QStringLiteral("-qa | grep");
inline const QString GREP_SIGNATURE = QStringLiteral("| grep -i signature");
// the baseline's SHA-512 list of its components without a provable signature
inline const QString UNSIGNED_COMPONENTS_LIST =
    BPK_DIR_NAME + QStringLiteral("UnsignedComponents") + SHA512_SUFFIX;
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
