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

#endif  // ORQ_PACKAGESIGNATURECONSTANTS_H
