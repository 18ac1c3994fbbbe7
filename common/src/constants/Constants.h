/*
 * Defines the shared strings as inline constants, so every source file that includes this header
 * uses the same objects and no separate definition is needed. It also brings in the base and help
 * constants. The deploy states come as a word list and an enum that are tied together by position
 * alone. Many other values are fragments to be joined into addresses or command lines, so their
 * blanks, slashes and letter case are part of the value.
 */
#ifndef ORQ_CONSTANTS_H
#define ORQ_CONSTANTS_H

// The full vocabulary: install paths, data files, controller paths and
// namespaces, JSON member names, installation result words and the command
// fragments of the component installer. Nothing else retypes these literals.

#include <QString>
#include <QStringList>

#include "constants/BaseConstants.h"
#include "constants/HelpConstants.h"

// Deploy and task state words, in this order; "Idle" is accepted separately.
inline const QStringList DEPLOY_STATE_NAMES = {
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("ActivateFailed"), QStringLiteral("Activated"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};
// positions in DEPLOY_STATE_NAMES, for the state rules that name a word
enum DeployStateIndex : int {
    // Counting starts at 0, the position of "Pending". A word inserted into the list without its
    // enumerator at the same place shifts every later state by one, and the compiler does not
    // notice.
    DEPLOY_STATE_PENDING,
    DEPLOY_STATE_STAGING,
    DEPLOY_STATE_STAGED,
    DEPLOY_STATE_STAGE_FAILED,
    DEPLOY_STATE_INSTALLING,
    // The list is laid out two words to a row and is counted across: the second word of the third
    // row has position 5, which is this enumerator's value.
    DEPLOY_STATE_INSTALLED_PENDING_REBOOT,
    DEPLOY_STATE_INSTALL_FAILED,
    DEPLOY_STATE_ACTIVATING,
    // The numbers are not a scale of progress. Here the failure (8) comes before the success (9),
    // while "Staged" (2) comes before "StageFailed" (3), so states should be compared for equality
    // and not with less or greater.
    DEPLOY_STATE_ACTIVATE_FAILED,
    DEPLOY_STATE_ACTIVATED,
    DEPLOY_STATE_SCHEDULE_FAILED,
    // The last position is 11, for a list of 12 words. "Idle" has no position: indexOf() gives -1
    // for it, which must not be used as an index.
    DEPLOY_STATE_SCHEDULED,
};

// Data files, relative to the program's working directory.
inline const QString TOOL_SCHEMA_DEFAULTS_FILE = QStringLiteral("../data/ORQ_Wex10.json");
// With /opt/orq/bin/ as the working directory this resolves to /opt/orq/data/ORQTasksettings.json;
// from another directory the same text names another file.
inline const QString TASK_SETTINGS_SCHEMA_FILE = QStringLiteral("../data/ORQTasksettings.json");
inline const QString MESSAGE_REGISTRY_FILE = QStringLiteral("../data/ORQRegistryEN_Redfish.json");
inline const QString REGISTER_SEQUENCE_FILE = QStringLiteral("../data/ORQRegisterSequence.json");

// Operation keywords of the controller client and the namespace adapter, and
// the controller's REST command-line tool.
inline const QString REST_TOOL_RAWGET = QStringLiteral("rawget");
inline const QString REST_TOOL_RAWPOST = QStringLiteral("rawpost");
inline const QString REST_TOOL_RAWPATCH = QStringLiteral("rawpatch");
inline const QString REST_TOOL_RAWPUT = QStringLiteral("rawput");
inline const QString REST_TOOL_RAWDELETE = QStringLiteral("rawdelete");
inline const QString REST_TOOL_DOWNLOADCOMP = QStringLiteral("downloadcomp");
inline const QString REST_TOOL_BLOB_COMMAND = QStringLiteral("kxgooey");
inline const QString REST_TOOL_DIR = QStringLiteral("/opt/orq/rest/usr/sbin/");
// Repeats REST_TOOL_DIR in full and adds the file name, so the two must be changed together.
inline const QString REST_TOOL_PATH = QStringLiteral("/opt/orq/rest/usr/sbin/bmxrest");
inline const QString REST_TOOL_WINDOWS_PATH = QStringLiteral("../rest/bmxrest.exe");
inline const QString REST_TOOL_OPT_OUTDIR = QStringLiteral("--outdir");
inline const QString REST_TOOL_OPT_BINFILE = QStringLiteral("--binfile");
inline const QString REST_TOOL_OPT_E = QStringLiteral("-e");
inline const QString REST_TOOL_OPT_F = QStringLiteral("-f");
inline const QString REST_TOOL_OPT_C = QStringLiteral("-c");
inline const QString REST_TOOL_JSON_PAYLOAD = QStringLiteral("JsonPayload");
inline const QString CONTENT_TYPE_JSON = QStringLiteral("application/json");
inline const QString BLOB_STORE_NAME = QStringLiteral("kxblob");
// Group 1 is the generation and group 2 the version with exactly two decimals: "BMX 5 version
// 2.78" gives "5" and "2.78". The pattern has no anchors, so it also finds this inside a longer
// text, but "version 2.7" does not match.
inline const QString BMX_VERSION_REGEX =
    QStringLiteral(R"re(BMX ([4567]) version ([0-9]+\.[0-9][0-9]))re");
// The groups have the same order as in BMX_VERSION_REGEX, so the captures can be read in the same
// way. "BMX 4 v2.55" gives "4" and "2.55"; "BMX 6 v1.20" matches neither pattern.
inline const QString BMX_LEGACY_VERSION_REGEX =
    QStringLiteral(R"re(BMX ([45]) v([0-9]+\.[0-9][0-9]))re");

// Controller namespaces.
inline const QString TOOL_NAMESPACE = QStringLiteral("KXORQ");
inline const QString NS_SETTINGS = QStringLiteral("Settings");
inline const QString NS_DEPLOY_RESULTS = QStringLiteral("DeployResults");
inline const QString NS_SYSTEM_INVENTORY = QStringLiteral("SystemInventory");
inline const QString NS_SERVER_SETTINGS = QStringLiteral("KxServerSettings");
inline const QString NS_BASELINE_SETTINGS = QStringLiteral("firmwaredriverbaselinesettings");
inline const QString NS_QH_TASK_SETTINGS = QStringLiteral("qhtasksettings");
// This is also the ending of NS_QH_TASK_SETTINGS, so a search for "tasksettings" finds
// "qhtasksettings" too. Compare the whole name, or test for the longer one first.
inline const QString NS_TASK_SETTINGS = QStringLiteral("tasksettings");
inline const QString NS_UPDATE_TASK_QUEUE = QStringLiteral("updatetaskqueue");
inline const QString LEGACY_TOOL_NS_PATH = QStringLiteral("/kxorq");
// The closing slash makes a match stop at a whole path segment, whereas the form without it also
// matches a longer name that starts with "/kxorq". An address that ends right after the name is
// found only by the form without the slash.
inline const QString LEGACY_TOOL_NS_PATH_SLASH = QStringLiteral("/kxorq/");
inline const QString LEGACY_SERVER_SETTINGS_PATH = QStringLiteral("/kxserversettings");
// Apart from the slashes this differs from NS_SERVER_SETTINGS in letter case, so a case-sensitive
// search for one does not find the other.
inline const QString LEGACY_SERVER_SETTINGS_PATH_SLASH = QStringLiteral("/kxserversettings/");
inline const QString EXTERNAL_MANAGER_CLOUD_NAME = QStringLiteral("Vantor Cloud");
// Not the same spelling as REQUESTOR_EXTERNAL_MANAGER ("KXHelmora"); the two never compare equal.
inline const QString EXTERNAL_MANAGER_APPLIANCE_NAME = QStringLiteral("KDX Helmora");
// the record classes of the local store, each also its record file's name
inline const QString TOOLS_DATA_CLASS = QStringLiteral("CORQData");
// The lock and pending files take their names from the class as well: "CORQSettingsData.lock" and
// "CORQSettingsData.pending". Changing the word leaves files stored under the old name behind.
inline const QString TOOLS_SETTINGS_CLASS = QStringLiteral("CORQSettingsData");
inline const QString SYSTEM_INVENTORY_CLASS = QStringLiteral("CSystemInventory");
inline const QString SERVER_SETTINGS_CLASS = QStringLiteral("CQHData");
// the sync markers of the local records
inline const QString KEY_ETAG = QStringLiteral("etag");
inline const QString KEY_IS_WRITE_SYNCED = QStringLiteral("isWriteSynced");
// the OData members of a default inventory document
inline const QString SYSTEM_INVENTORY_ODATA_ID =
    QStringLiteral("/redfish/v1/Systems/1/kxorq/systeminventory/");
// An identifier to be written into a document. In a request, the part from "#" on would be a
// fragment, which HTTP clients do not send.
inline const QString SYSTEM_INVENTORY_ODATA_CONTEXT =
    QStringLiteral("/redfish/v1/$metadata#orq.orq/");

// Who asked for the current operation ("OperationRequestor"), the operation
// modes and the request status of a settings record without a request.
inline const QString REQUESTOR_EXTERNAL_MANAGER = QStringLiteral("KXHelmora");
inline const QString REQUESTOR_OS_ADMINISTRATOR = QStringLiteral("OS Administrator");
inline const QString REQUESTOR_LUMEN_PACK = QStringLiteral("BMX Lumen Pack");
inline const QString OPERATION_MODE_OFFLINE = QStringLiteral("Offline");
inline const QString OPERATION_MODE_ONLINE = QStringLiteral("Online");
// The state word that DEPLOY_STATE_NAMES leaves out, so it has to be tested apart from a lookup in
// that list.
inline const QString REQUEST_STATUS_IDLE = QStringLiteral("Idle");

// Controller paths.
inline const QString URI_REDFISH_ROOT_SLASH = QStringLiteral("/redfish/v1/");
inline const QString URI_UPDATE_TASK_QUEUE =
    QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
// the task queue collection's entry count
inline const QString KEY_MEMBERS_COUNT = QStringLiteral("Members@odata.count");
// The Redfish $expand query asks for the members themselves in place of links to them: a queue of
// 50 tasks takes one request, not 51. The path is spelt with capitals unlike
// URI_UPDATE_TASK_QUEUE, so comparing the two must ignore case. Nothing can be appended as a path,
// because the address already ends in a query.
inline const QString URI_UPDATE_TASK_QUEUE_EXPANDED =
    QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
inline const QString URI_COMPONENT_REPOSITORY_EXPANDED =
    QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
inline const QString URI_SECURITY_SERVICE =
    QStringLiteral("/redfish/v1/Managers/1/SecurityService/");
// Lies below URI_SECURITY_SERVICE and repeats it in full; both are fixed to manager 1.
inline const QString URI_CERTIFICATE_AUTHENTICATION =
    QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
inline const QString URI_SESSIONS = QStringLiteral("/redfish/v1/Sessions/");
// The blanks at both ends separate it from neighbouring words in a command line. As the start of a
// path it must be trimmed first, or adding "/Systems" gives " /rest/v1 /Systems".
inline const QString LEGACY_REST_ROOT = QStringLiteral(" /rest/v1 ");
inline const QString LEGACY_URI_PROVIDERS = QStringLiteral("/rest/v1/Providers");
inline const QString LEGACY_URI_MANAGERS = QStringLiteral("/rest/v1/Managers");
// The legacy collections have no closing slash, unlike the Redfish addresses above, so a member is
// added as "/1" and not as "1".
inline const QString LEGACY_URI_SYSTEMS = QStringLiteral("/rest/v1/Systems");
// The version "2_6.0" is written out in this address and in the five registry and schema addresses
// after it; a move to another version has to change all six.
inline const QString LEGACY_REGISTRY_URI_EN =
    QStringLiteral("/rest/v1/registrystore/registries/en/orqreg.2_6.0");
inline const QString LEGACY_REGISTRY_URI_JP =
    QStringLiteral("/rest/v1/registrystore/registries/jp/orqreg.2_6.0");
inline const QString LEGACY_SCHEMA_URI_TOOL = QStringLiteral("/rest/v1/schemastore/en/orq.2_6.0");
inline const QString LEGACY_SCHEMA_URI_SETTINGS =
    QStringLiteral("/rest/v1/schemastore/en/orqsettings.2_6.0");
inline const QString LEGACY_SCHEMA_URI_DEPLOY_RESULTS =
    QStringLiteral("/rest/v1/schemastore/en/orqdeployresults.2_6.0");
inline const QString LEGACY_SCHEMA_URI_SYSTEM_INVENTORY =
    QStringLiteral("/rest/v1/schemastore/en/orqsysteminventory.2_6.0");

// JSON member names.
inline const QString KEY_SECURITY_STATE = QStringLiteral("SecurityState");
inline const QString KEY_CERTIFICATE_LOGIN_ENABLED = QStringLiteral("CertificateLoginEnabled");
inline const QString KEY_STRICT_CAC_MODE_ENABLED = QStringLiteral("StrictCACModeEnabled");
// JSON member names are case-sensitive, and Redfish itself spells its own member "Links", which
// this key does not find.
inline const QString KEY_LINKS = QStringLiteral("links");
inline const QString KEY_VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
inline const QString KEY_MEDIA_TYPES = QStringLiteral("MediaTypes");
inline const QString KEY_INSERTED = QStringLiteral("Inserted");
inline const QString KEY_MEMBER = QStringLiteral("Member");
// One letter more than KEY_MEMBER. Redfish collections list their entries under this name, and a
// lookup with the other key finds nothing there.
inline const QString KEY_MEMBERS = QStringLiteral("Members");
inline const QString KEY_RESOURCES = QStringLiteral("Resources");
inline const QString KEY_HREF = QStringLiteral("href");
inline const QString KEY_TYPE = QStringLiteral("Type");
inline const QString KEY_REGISTER_SEQUENCE = QStringLiteral("RegisterSequence");
inline const QString OEM_KEY = QStringLiteral("Oem");
// Redfish keeps vendor data one level below "Oem", in an object named after the vendor, so a value
// is reached in two steps: first OEM_KEY, then this key.
inline const QString OEM_VENDOR_KEY = QStringLiteral("Kdx");
inline const QString KEY_MANAGER = QStringLiteral("Manager");
inline const QString KEY_EXTERNAL_MANAGER = QStringLiteral("ExternalManager");
// The dot belongs to the name. Code that splits a key at dots to walk down a document would look
// for "@odata" and miss the member.
inline const QString KEY_ODATA_ID = QStringLiteral("@odata.id");
inline const QString KEY_ODATA_TYPE = QStringLiteral("@odata.type");
inline const QString KEY_ODATA_CONTEXT = QStringLiteral("@odata.context");
inline const QString KEY_MESSAGE_EXTENDED_INFO = QStringLiteral("@Message.ExtendedInfo");
// Redfish writes the registry and its version before the message's own key, as in
// "Base.1.0.Success", so a test for one message has to look at the last part or allow for the
// prefix.
inline const QString KEY_MESSAGE_ID = QStringLiteral("MessageId");
inline const QString KEY_FIRMWARE = QStringLiteral("Firmware");
inline const QString KEY_CURRENT = QStringLiteral("Current");
inline const QString KEY_VERSION_STRING = QStringLiteral("VersionString");
inline const QString KEY_FIRMWARE_VERSION = QStringLiteral("FirmwareVersion");
inline const QString KEY_TRUSTED_MODULES = QStringLiteral("TrustedModules");
inline const QString KEY_STATUS = QStringLiteral("Status");
inline const QString KEY_STATE = QStringLiteral("State");
inline const QString KEY_PRESENT_ENABLED = QStringLiteral("PresentEnabled");
// In Redfish this is a value of "State" inside the "Status" object. It is also the ending of
// "PresentEnabled", so only a comparison of the whole word tells them apart.
inline const QString KEY_ENABLED = QStringLiteral("Enabled");
inline const QString KEY_TOOL_NS_REF = QStringLiteral("kxorqNSRef");
inline const QString KEY_QH_NS_REF = QStringLiteral("qhNSRef");
inline const QString KEY_TOOL_PROVIDER_URL = QStringLiteral("kxorqProviderURL");
inline const QString KEY_BMX_FW_VERSION = QStringLiteral("BMXFWVersion");
inline const QString KEY_BMX_TYPE = QStringLiteral("BMXType");
inline const QString KEY_TOOL_PROVIDER_TYPE = QStringLiteral("kxorqProviderType");

// Security modes of the controller.
inline const QString SECURITY_MODE_HIGH_SECURITY = QStringLiteral("HighSecurity");
inline const QString SECURITY_MODE_SUITE_B = QStringLiteral("SuiteB");
inline const QString SECURITY_MODE_FIPS = QStringLiteral("FIPS");

// Result words of one component installation, written into the task queue.
inline const QString TASK_RESULT_UPDATE_FAILED = QStringLiteral("UpdateFailed");
inline const QString TASK_RESULT_SUCCESS_FEEDBACK = QStringLiteral("SuccessFeedback");
// TASK_RESULT_SUCCESS_FEEDBACK begins with this word, so a prefix test would take both results for
// the same one.
inline const QString TASK_RESULT_SUCCESS = QStringLiteral("Success");
inline const QString TASK_RESULT_SYSTEM_RESET_REQUIRED = QStringLiteral("SystemResetRequired");
inline const QString TASK_RESULT_DEVICE_RESET_REQUIRED = QStringLiteral("DeviceResetRequired");
inline const QString TASK_RESULT_ALREADY_UP_TO_DATE = QStringLiteral("AlreadyUpToDate");
inline const QString TASK_RESULT_REPOSITORY_UNAVAILABLE =
    QStringLiteral("UpdateRepositoryUnavailable");
inline const QString TASK_RESULT_NOT_APPLICABLE = QStringLiteral("UpdateNotApplicable");
inline const QString TASK_RESULT_BAD_PARAMETER = QStringLiteral("UpdateBadParameter");
inline const QString TASK_RESULT_INVALID_OS = QStringLiteral("UpdateInvalidOS");
inline const QString TASK_RESULT_INVALID_FILE = QStringLiteral("UpdateInvalidFile");
// Both "SystemResetRequired" and "DeviceResetRequired" end in this word; a test of the ending
// cannot tell the three results apart.
inline const QString TASK_RESULT_RESET_REQUIRED = QStringLiteral("ResetRequired");
inline const QString TASK_RESULT_CANCELLED = QStringLiteral("UpdateCancelled");
inline const QString TASK_RESULT_ALREADY_IN_PROGRESS = QStringLiteral("UpdateAlreadyInProgress");
inline const QString TASK_RESULT_DEPENDENCY_FAILURE = QStringLiteral("UpdateDependencyFailure");
inline const QString TASK_RESULT_INTERNAL_ERROR = QStringLiteral("InternalError");
inline const QString TASK_RESULT_TPM_OVERRIDE_ENABLED = QStringLiteral("FWFlashTPMOverrideEnabled");

// Installation of one downloaded component package.
inline const QString RPM_OPTS_REPLACE_NOSCRIPTS =
    QStringLiteral("-Uvh --noscripts --replacefiles --replacepkgs --oldpackage");
// Uses --reinstall where the set above has --replacefiles and --replacepkgs. In all four sets
// --oldpackage lets rpm go back to an older version. Each set is several words in one string and
// must be split at the blanks before it goes into an argument list.
inline const QString RPM_OPTS_REINSTALL_NOSCRIPTS =
    QStringLiteral("-Uvh --noscripts --reinstall --oldpackage");
// Without --noscripts, rpm runs the package's own install scripts; otherwise this equals
// RPM_OPTS_REPLACE_NOSCRIPTS.
inline const QString RPM_OPTS_REPLACE =
    QStringLiteral("-Uvh --replacefiles --replacepkgs --oldpackage");
inline const QString RPM_OPTS_REINSTALL = QStringLiteral("-Uvh --reinstall --oldpackage");
// Text that rpm itself prints, and rpm translates its messages, so it is found only while rpm runs
// with English output.
inline const QString RPM_FAILED_DEPENDENCIES_TEXT = QStringLiteral("error: Failed dependencies:");
inline const QString SILENT_SWITCH_DASH = QStringLiteral("-s");
inline const QString SILENT_SWITCH_SLASH = QStringLiteral("/s");
// Two switches in one string; passed as a single argument it would reach the program as one
// unknown word.
inline const QString SILENT_SWITCH_FORCE = QStringLiteral("-s -f");
inline const QString ESXCLI_COMPONENT_REMOVE =
    QStringLiteral("esxcli software component remove -n");
// Ends directly after "-n", which takes the name as its value, so a blank has to be added before
// the name.
inline const QString ESXCLI_VIB_REMOVE = QStringLiteral("esxcli software vib remove -n");
// The "./" makes the shell look in the current directory and not in PATH, so the command must be
// started from the directory that holds the script.
inline const QString EXECUTE_COMPONENT_SCRIPT = QStringLiteral("./Execute_Component");
inline const QString RPM_REBOOT_REQUIRED_MARKER =
    QStringLiteral("/var/zrq/kdx-rpm-reboot-required");
inline const QString ZAM_SHARE_DIR = QStringLiteral("/usr/share/zestdeploy/");
inline const QString RPM_SELF_UPDATE_SCRIPT = QStringLiteral("rpmselfupdate.sh");
inline const QString CONSOLE_LOG_FILE = QStringLiteral("consolelog.log");
inline const QString COMPONENT_LOG_DIR = QStringLiteral("/var/zrq");
// COMPONENT_LOG_DIR has no closing slash and is repeated here in full; a change of the directory
// has to be made in both.
inline const QString COMPONENT_LOG_FILE = QStringLiteral("/var/zrq/Component.log");
// an interrupted installation: the install-finish command removes it
inline const QString RECOVERY_MARKER_PATH = QStringLiteral("/usr/local/orq/orq_recovery.dat");
inline const QString ZEST_PACKAGE_DIR = QStringLiteral("/opt/Zest_Package");
inline const QString ESXCLI_COMPONENT_LIST_DEPOT =
    QStringLiteral("esxcli software sources component list -d");
// the blanks on both sides separate it from the words around it
inline const QString ESXCLI_COMPONENT_GET =
    QStringLiteral(" esxcli --formatter=keyvalue software component get -n ");
// Starts at the sub-command, unlike the remove and list commands above, so the caller has to put
// "esxcli" in front.
inline const QString ESXCLI_COMPONENT_APPLY = QStringLiteral("software component apply");
// the same below ESXi 7
inline const QString ESXCLI_VIB_INSTALL = QStringLiteral("software vib install");
// Makes esxcli leave out the signature check of the package; it is an option of the install and
// apply commands and means nothing alone.
inline const QString ESXCLI_NO_SIG_CHECK = QStringLiteral("--no-sig-check");
// the ending of a firmware bundle's file name
inline const QString VMW_BUNDLE_ENDING = QStringLiteral("_VMw.zip");
// the installer's result when a package could not be unpacked, run or read
constexpr int DEPLOY_NOT_CARRIED_OUT = 96;

// Frame of a component's installation log in the installer's output.
inline const QString INSTALL_LOG_BANNER =
    QStringLiteral("\n=============== Orq Tool Installation Log ===============\n");
inline const QString INSTALL_LOG_RULE =
    QStringLiteral("\n==================================================================\n");
// The line breaks at both ends keep the sentence on a line of its own. Directly after
// INSTALL_LOG_BANNER, the banner's closing break and the opening one here leave one empty line
// between them.
inline const QString INSTALL_LOG_MISSING_TEXT =
    QStringLiteral("\nError: Update log is not generated by component.\n");

#endif  // ORQ_CONSTANTS_H
