#ifndef ORQ_ZAMCONSTANTS_H
#define ORQ_ZAMCONSTANTS_H

// Vocabulary of the update manager: its programs, switches and input-file lines.

#include <QString>
#include <QStringList>

inline const QString ZAM_BINARY_OLD = QStringLiteral("kxzam_bin_x64");
inline const QString ZAM_BINARY = QStringLiteral("zam_bin_x64");
inline const QString ZAM_GATHER_LOGS_SCRIPT = QStringLiteral("gatherlogs.sh");
// The stage's record, in the staging directory, of the manager's files it
// verified: "<sha512>  <name>" per file, as sha512sum prints them. Hidden, so
// that no copy from the image (which never takes hidden files) can bring one.
inline const QString ZAM_VERIFICATION_RECORD = QStringLiteral(".orq-zam-verified.sha512");
// the log-gathering script's options, and where its archives are kept
inline const QString ZAM_OPT_DEBUG_LOG_DIR = QStringLiteral("--debuglogdir");
inline const QString ZAM_OPT_ORQ_LOGS = QStringLiteral("-orqlogs");
inline const QString ZAM_DEBUG_LOG_SUBDIR = QStringLiteral("zam");
inline const QString ZAM_LOG_ARCHIVE_DIR_NAME = QStringLiteral("logs");
// an archive name on one line of the script's output (no blank, no "/")
inline const QString ZAM_LOG_ARCHIVE_REGEX =
    QStringLiteral("(KXZAM_Logs_|ZAM_ORQ_Logs_)[^\\s/]+(zip|tar\\.gz)");
// %1: the name prefix
inline const QString ZAM_LOG_ARCHIVE_MOVE_PATTERN = QStringLiteral("%1_*ZAM_ORQ_Logs_*.tar.gz");
inline const QStringList ZAM_LOG_ARCHIVE_KEPT_PATTERNS = {
    QStringLiteral("*_*ZAM_ORQ_Logs_*.zip"), QStringLiteral("*_*ZAM_ORQ_Logs_*.tar.gz")};
inline const QString ONLINE_CONFIG_TOOL = QStringLiteral("kxoncfg");
inline const QString ZAM_DROP_TABLE_OLD = QStringLiteral("kxzam_drop_table_x64");
inline const QString ZAM_MIGRATION_OLD = QStringLiteral("kxzam_migration_x64");
inline const QString ZAM_DROP_TABLE = QStringLiteral("zam_drop_table_x64");
inline const QString ZAM_MIGRATION = QStringLiteral("zam_migration_x64");
inline const QString ONLINE_CONFIG_LIBRARY = QStringLiteral("libkxoncfg64.so");
// the manager's files, relative to its directory, in the order of its hash
// lists: managers from build 800 on, and older ones
inline const QString ZAM_FILE_LIST = QStringLiteral(
    "gatherlogs.sh x64/kxoncfg x64/zam_bin_x64 x64/zam_service_x64 x64/zam_drop_table_x64 "
    "x64/libkxoncfg64.so x64/zam_migration_x64");
inline const QString ZAM_FILE_LIST_OLD = QStringLiteral(
    "gatherlogs.sh x64/kxoncfg x64/kxzam_bin_x64 x64/kxzam_service_x64 x64/kxzam_drop_table_x64 "
    "x64/libkxoncfg64.so x64/kxzam_migration_x64");
inline const QString ZAM_BUILD_FILE_PATTERN = QStringLiteral("*zam*_b*.txt");
inline const QString ZAM_OPT_INPUTFILE = QStringLiteral("-inputfile");
inline const QString ZAM_OPT_INPUTFILE_ENC = QStringLiteral("-inputfileenc");
inline const QString ZAM_OPT_IGNORE_WARNINGS = QStringLiteral("-ignore_warnings");
inline const QString ZAM_OPT_USE_SNMP = QStringLiteral("-use_snmp");
inline const QString ZAM_OPT_SILENT = QStringLiteral("-s");
inline const QString ZAM_OPT_V = QStringLiteral("-v");
inline const QString ZAM_OPT_OVERRIDE_DB = QStringLiteral("-overridedb");
inline const QString ZAM_OPT_TPM_BYPASS = QStringLiteral("-tpmbypass");
inline const QString ZAM_OPT_IGNORE_TPM = QStringLiteral("-ignore_tpm");
inline const QString ZAM_INPUT_SOURCEPATH = QStringLiteral("SOURCEPATH=");
inline const QString ZAM_INPUT_INSTALLED_REPORT = QStringLiteral("INSTALLED_REPORT=YES");
inline const QString ZAM_INPUT_COMBINED_REPORT = QStringLiteral("COMBINED_REPORT=YES");
inline const QString ZAM_INPUT_SILENT = QStringLiteral("SILENT=YES");
inline const QString ZAM_INPUT_REWRITE = QStringLiteral("REWRITE=YES");
inline const QString ZAM_INPUT_DOWNGRADE = QStringLiteral("DOWNGRADE=YES");
inline const QString ZAM_INPUT_FORCEROM = QStringLiteral("FORCEROM=YES");
inline const QString ZAM_INPUT_FORCESOFTWARE = QStringLiteral("FORCESOFTWARE=YES");
inline const QString ZAM_INPUT_FORCEALL = QStringLiteral("FORCEALL=YES");
inline const QString ZAM_INPUT_TARGETS = QStringLiteral("[TARGETS]");
inline const QString ZAM_INPUT_HOST_LOCAL = QStringLiteral("HOST=localhost");
inline const QString ZAM_INPUT_USE_CURRENT_CREDENTIAL = QStringLiteral("USECURRENTCREDENTIAL=YES");
inline const QString ZAM_INPUT_END = QStringLiteral("[END]");
inline const QString ZAM_INPUT_BMX_USERNAME = QStringLiteral("BMX_USERNAME");
inline const QString ZAM_INPUT_BMX_PASSWORD = QStringLiteral("BMX_PASSWORD");
inline const QString ZAM_INPUT_USE_WMI = QStringLiteral("USEWMI=YES");
inline const QString ZAM_INPUT_USE_VBX = QStringLiteral("USEVBX=YES");
inline const QString ZAM_INPUT_NO_MGMT = QStringLiteral("NOMGMT=YES");
inline const QString ZAM_INPUT_REBOOT_ALLOWED = QStringLiteral("REBOOTALLOWED=YES");
inline const QString ZAM_INPUT_REBOOT_MESSAGE = QStringLiteral("REBOOTMESSAGE=");
inline const QString ZAM_INPUT_REBOOT_DELAY = QStringLiteral("REBOOTDELAY=");
inline const QString ZAM_STAGE_INPUT_FILE = QStringLiteral("stageinputfile.txt");
inline const QString ZAM_DEPLOY_INPUT_FILE = QStringLiteral("deployinputfile.txt");
inline const QString ZAM_VERIFY_INPUT_FILE = QStringLiteral("verifyinputfile.txt");
inline const QString ZAM_INPUT_TPM_BYPASS = QStringLiteral("TPMBYPASS=YES");
inline const QString ZAM_INPUT_DEBUG_LOG_DIR = QStringLiteral("DEBUGLOGDIR=");
inline const QString ZAM_INPUT_DRY_RUN = QStringLiteral("DRYRUN=YES");
inline const QString ZAM_INPUT_OMIT_FAILED_DEPENDENCY =
    QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT");
inline const QString ZAM_INPUT_REPORT_DIR = QStringLiteral("REPORTDIR=");
inline const QString ZAM_INPUT_SOFTWARE_ONLY = QStringLiteral("SOFTWAREONLY=YES");
inline const QString ZAM_INPUT_ROM_ONLY = QStringLiteral("ROMONLY=YES");
// below the staging directory
inline const QString ZAM_DEBUG_LOG_DIR_NAME = QStringLiteral("zamdebuglogdir");
// the manager's executables and its root variable, by generation
inline const QString ZAM_EXECUTABLE_DIR = QStringLiteral("x64");
inline const QString ZAM_SERVICE = QStringLiteral("zam_service_x64");
inline const QString ZAM_SERVICE_OLD = QStringLiteral("kxzam_service_x64");
inline const QString ZAM_REST_TOOL = QStringLiteral("bmxrest");
inline const QString ZAM_REST_CHANNEL_LIBRARY = QStringLiteral("bmxrest_plnk.so");
inline const QString ZAM_REST_CONFIG = QStringLiteral("redfish.conf");
inline const QString ZAM_ROOT_VARIABLE = QStringLiteral("ZAM_ROOT");
inline const QString ZAM_ROOT_VARIABLE_OLD = QStringLiteral("KXZAM_ROOT");
// where the manager leaves its execution-details files (both generations)
inline const QString ZAM_EXECUTION_DETAILS_DIR = QStringLiteral("/var/log/zam");
inline const QString ZAM_EXECUTION_DETAILS_PATTERN = QStringLiteral("ZAM_Execution_Details*.xml");
// combined reports of both generations, files and folders
inline const QString ZAM_COMBINED_REPORT_ANY_PATTERN = QStringLiteral("*ZAM_Combined_Report*");
// the operations of a run, as the input file and the arguments know them
inline const QString ZAM_OPERATION_STAGE = QStringLiteral("Stage");
inline const QString ZAM_OPERATION_DEPLOY = QStringLiteral("Deploy");
inline const QString ZAM_OPERATION_VERIFY = QStringLiteral("Verify");
// the external manager whose deploys always take the TPM bypass
inline const QString ZAM_TPM_BYPASS_REQUESTOR = QStringLiteral("KXHelmora");
inline const QString ZAM_PRODUCT_NAME = QStringLiteral("Zam Manager");
inline const QString ZAM_TEMP_LOCALHOST_DIR = QStringLiteral("/tmp/KXZAM/localhost/");

// the manager's database directory (both generations) and its journal files
inline const QString ZAM_DATABASE_DIR = QStringLiteral("/tmp/KXZAM/");
inline const QStringList ZAM_DATABASE_JOURNAL_PATTERNS = {QStringLiteral("*.pdb-wal"),
                                                          QStringLiteral("*.pdb-shm")};
// the per-host log directory and its install-details report, by generation
inline const QString ZAM_LOG_DIR = QStringLiteral("/var/log/zam/localhost");
inline const QString ZAM_LOG_DIR_OLD = QStringLiteral("/var/kx/log/localhost");
inline const QString ZAM_INSTALL_DETAILS_FILE = QStringLiteral("ZAM_InstallDetails.xml");
inline const QString ZAM_INSTALL_DETAILS_FILE_OLD = QStringLiteral("KXZAM_InstallDetails.xml");
// the deploy results the install details give (words compared in any case)
inline const QString ZAM_NOT_INSTALLED = QStringLiteral("NotInstalled");
inline const QString ZAM_NOT_SELECTED_FOR_DEPLOY = QStringLiteral("ComponentNotSelectedForDeploy");
inline const QString ZAM_RESULT_SUCCESS = QStringLiteral("Success");
inline const QStringList ZAM_RESULTS_REBOOT_PENDING = {
    QStringLiteral("SuccessRebootRequired"),
    QStringLiteral("Success, reboot required to activate new version")};
// the aggregation product, whose deploys bring their own component list
inline const QString ZAM_LIST_BUILDING_REQUESTOR = QStringLiteral("BMX Lumen Pack");
// the bundle description file of a baseline image
inline const QString BUNDLE_XML_PATTERN = QStringLiteral("bp*.xml");
// the manager's own files are looked for here too, below "x64"
inline const QString ZAM_REST_DIR = QStringLiteral("rest");
// the combined report of a stage or verify run, by generation
inline const QString ZAM_COMBINED_REPORT_PATTERN = QStringLiteral("ZAM_Combined_Report*.xml");
inline const QString ZAM_COMBINED_REPORT_PATTERN_OLD = QStringLiteral("KXZAM_Combined_Report*.xml");
// a component whose name holds this (any case) is the agent's own package
inline const QString ZAM_OWN_PACKAGE_MARKER = QStringLiteral("Orq Tools");
// The maker's SATA driver packages: a verify whose only pending component is
// one of them has nothing left to install. Compared exactly.
inline const QStringList ZAM_SATA_DRIVER_PACKAGES = {
    QStringLiteral("kdx-sata-ahci-esxi67-1.4.2.zip"),
    QStringLiteral("kdx-sata-ahci-esxi70-2.0.9.zip"),
    QStringLiteral("kdx-sata-ahci-esxi70-2.0.11.zip"),
    QStringLiteral("kdx-sata-ahci-esxi80-2.1.3.zip"),
    QStringLiteral("kdx-sata-xahci-esxi67-1.42.zip"),
    QStringLiteral("kdx-sata-xahci-esxi70-1.42.zip"),
    QStringLiteral("kdx-sata-xahci-esxi80-1.43.zip"),
    QStringLiteral("kdx-sata-lsi-esxi70-3.1.0.zip"),
    QStringLiteral("kdx-sata-lsi-esxi80-3.1.2.zip"),
    QStringLiteral("kdx-sata-ahci-rhel8-1.0.6.rpm"),
    QStringLiteral("kdx-sata-ahci-rhel9-1.0.8.rpm"),
    QStringLiteral("kdx-sata-ahci-sles15-1.0.7.rpm")};
// where the maker offers its packages for download again
inline const QString ZAM_DOWNLOAD_DOMAIN = QStringLiteral("downloads.kdx.example");
// the manager's reason for a component whose signature failed (any case)
inline const QString ZAM_SIGNATURE_FAILURE_TEXT =
    QStringLiteral("Signature validation failed on this component.Please download it from ") +
    ZAM_DOWNLOAD_DOMAIN + QStringLiteral(" again");

#endif  // ORQ_ZAMCONSTANTS_H
