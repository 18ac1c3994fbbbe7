#ifndef ORQ_BASECONSTANTS_H
#define ORQ_BASECONSTANTS_H

// The vocabulary every component sees. The text-buffer constants of the
// virtual-NIC and app-token group live with the controller libraries
// (lib/vnic/VnicConstants.h), which own that buffer type.

#include <QString>

inline const QString AES_KEY_FILE_NAME = QStringLiteral("//orq_aes");
inline const QString HIGH_SECURITY_CREDENTIALS_KEY =
    QStringLiteral("highsecurity_mode_credentials");
inline const QString HIGH_SECURITY_SESSION_ID_KEY = QStringLiteral("highsecurity_mode_sessionid");
inline const QString INSTALL_ROOT_PATH = QStringLiteral("/opt/orq/");
// the agent's own directories below the install root (host paths): the
// vital directory of its records, keys and tokens, and its temporary
// directory of logs and lock files
inline const QString VITAL_DIRECTORY_PATH = QStringLiteral("/opt/orq/vital");
inline const QString TOOL_TEMP_DIRECTORY_PATH = QStringLiteral("/opt/orq/tmp");
// the lock files: the controller-request lock in the temporary directory,
// and the concurrency locks of the command line and the service in the
// parent of the program's directory
inline const QString BMX_REST_LOCK_FILE_NAME = QStringLiteral("bmxrest.lock");
inline const QString ON_DEMAND_LOCK_FILE_NAME = QStringLiteral("ondemand.lock");
inline const QString SERVICE_LOCK_FILE_NAME = QStringLiteral("service.lock");
// the lock of one run at a time (a command that stages, deploys, clears or
// configures, or a service cycle), in the temporary directory; never deleted
inline const QString OPERATION_LOCK_FILE_NAME = QStringLiteral("operation.lock");
// the mark of a deliberate deregistration by the administrator (host path):
// while it is there the agent registers and starts nothing by itself
inline const QString DEREGISTRATION_MARK_PATH =
    VITAL_DIRECTORY_PATH + QStringLiteral("/deregistered.mark");
// the program's directory below the install root (host path)
inline const QString TOOL_BIN_DIRECTORY_PATH = QStringLiteral("/opt/orq/bin/");
// the running service's pid file (host path), kept by the service loop
inline const QString SERVICE_PID_FILE_PATH = QStringLiteral("/var/run/vmware/daemon-orq-orq.pid");
// the state database in the vital directory (the legacy record store)
inline const QString STATE_DATABASE_FILE_NAME = QStringLiteral("orq.pdb");
inline const QString STATE_DATABASE_PATH = VITAL_DIRECTORY_PATH + QStringLiteral("/orq.pdb");
// an unreadable record file that is about to be replaced is kept under its
// name with this suffix, so that nothing it may still hold is destroyed
inline const QString DAMAGED_FILE_SUFFIX = QStringLiteral(".damaged");
// the lock file beside a record file ("<class name>.lock" in the vital
// directory), held around every read-modify-write of the record
inline const QString RECORD_LOCK_SUFFIX = QStringLiteral(".lock");
// the changes of a record's writes the controller did not get, kept beside
// the record ("<class name>.pending" in the vital directory) until a
// synchronisation lays them over the controller's copy
inline const QString PENDING_CHANGES_SUFFIX = QStringLiteral(".pending");
// the data files shipped with the program, relative to the program's directory
inline const QString DATA_DIRECTORY = QStringLiteral("../data/");
inline const QString CREDENTIAL_MASK = QStringLiteral("<********>");
inline const QString URL_WITH_CREDENTIALS_REGEX = QStringLiteral("htt[ps]+://.*:.*@.*");
inline const QString STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");
// the install set of the offline deploy, found on a USB mount point
inline const QString INSTALL_SET_FILE_NAME = QStringLiteral("installset.json");
// the default staging directory (host path): the log directory's entry, not
// a fixed name in world-writable "/tmp"
inline const QString DEFAULT_STAGING_DIRECTORY_PATH =
    TOOL_TEMP_DIRECTORY_PATH + QLatin1Char('/') + STAGING_DIRECTORY_NAME;
// the offline deploy's fixed staging directory (host path)
inline const QString OFFLINE_STAGING_DIRECTORY_PATH =
    QStringLiteral("/var/tmp/orq/stagingdirectory");
// the file the agent leaves in a staging directory it has adopted (made, or
// found empty), saying which: only such a directory is ever emptied, and
// only one it made is ever removed
inline const QString STAGING_DIRECTORY_MARKER = QStringLiteral(".orq-staging");
inline const QString SERVER_GENERATION_REGEX = QStringLiteral(R"re((Wex\s*\d+))re");
inline const QString PRODUCT_NAME_REGEX = QStringLiteral("Product Name: *(.+)");

#endif  // ORQ_BASECONSTANTS_H
