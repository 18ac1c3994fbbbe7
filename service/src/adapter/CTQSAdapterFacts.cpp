// What the adapter asks the controller besides namespaces (its clock, who
// manages the server, its security state, certificate login) and the one
// message that tells the user why the controller cannot be used.

#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include "adapter/CTQSAdapter.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "core/ResultCodes.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"

namespace {

const QString kDateTime = QStringLiteral("DateTime");
// Stands ahead of kSecurityWords because that array copies it while the file's constants are
// initialized in order. checkPreconditions also compares the detected state with it.
const QString kProductionState = QStringLiteral("Production");
// the security service's words, in the order they are looked for; the
// first three are the high security modes
const QString kSecurityWords[] = {QStringLiteral("SecureStandard"), QStringLiteral("FIPS"),
                                  QStringLiteral("CNSA"), kProductionState};

// The general answer when no narrower cause is established: checkPreconditions uses it for an
// undetected controller type and as the starting value of its last branch, and virtualNicCause
// ends with it.
const QString kCommunicationMessage = QStringLiteral(
    "Communication to BMX failed. If BMX is configured in any of the higher security modes, then "
    "use orq -set bmxusername=<username> bmxpassword=<password> to set the BMX credentials. If "
    "BMX is in CAC mode, then use orq -addcertificate <path_to_certificate_file> to set the "
    "certificate details");
const QString kVirtualNicMessage = QStringLiteral(
    "BMX has been configured in one of the high security modes. ORQ application uses virtual NIC "
    "(VNIC) to communicate with BMX. Virtual NIC requires app account or BMX credentials to "
    "communicate to BMX. Use orq appaccount create -u <username> -p <password> to create app "
    "account. Use orq -set bmxusername=<username> bmxpassword=<password> to set the BMX "
    "credentials. If BMX is in CAC mode, then use orq -addcertificate "
    "<path_to_certificate_file> to set the certificate details");
// what a type-7 controller's failure was, when it was not the missing
// credentials the virtual-NIC message names
const QString kCredentialsRefusedMessage = QStringLiteral(
    "BMX refused the BMX username and password. Use orq -set bmxusername=<username> "
    "bmxpassword=<password> to set credentials that BMX accepts");
const QString kNoFreeSessionMessage = QStringLiteral(
    "BMX has no free session: as many sessions as it allows are open. Retry the command once "
    "other sessions have ended or timed out");
const QString kUnansweredMessage = QStringLiteral(
    "BMX did not answer in time, or its answer was damaged. Retry the command later");
// a member of the agent's root namespace on the controller that the agent
// refuses to use: %1 the namespace, %2 the member, %3 its value, %4 the fix
const QString kInvalidMemberMessage =
    QStringLiteral("The %1 namespace on BMX holds the invalid %2 value \"%3\". %4");
const QString kMissingMemberMessage = QStringLiteral("The %1 namespace on BMX holds no %2. %3");
// Takes a MemberFix key and its values. For the mode entry it yields "Use orq -set
// mode=<ondemand|autostage|autodeploy|autodeployreboot> to correct it".
const QString kSetMemberFix = QStringLiteral("Use orq -set %1=%2 to correct it");
// The starting value of the fix in checkPreconditions, so a faulty member without an entry in
// kMemberFixes is reported with this text.
const QString kRequestorFix = QStringLiteral(
    "It is no option of orq -set: correct it on BMX to KXHelmora, OS Administrator or BMX "
    "Lumen Pack");
const QString kToolsNamespaceName = QStringLiteral("kxorq");
// the root namespace's members a SET writes: its key and the values it takes
struct MemberFix {
    // A reference, so building the table does not copy the text; the text is read when
    // checkPreconditions compares it with the faulty member.
    const QString& member;
    const char* key;
    const char* values;
};
const MemberFix kMemberFixes[] = {
    {orqdata::MEMBER_POLLING_INTERVAL, "pollingintervalinminutes", "<2-1440>"},
    {orqdata::MEMBER_STAGING_DIRECTORY, "stagingdirectory", "<directory>"},
    {orqdata::MEMBER_MODE, "mode", "<ondemand|autostage|autodeploy|autodeployreboot>"},
};
// the HTTP status of a login refused for the session limit
constexpr int kNoFreeSessionStatus = 503;
constexpr int kRefusedStatus = 401;

// a login whose answer never came whole
bool unansweredLogin(const CRedfishLib::LoginFailure& login) {
    // Both halves are needed: any non-zero HTTP status rules the case out, whatever the result
    // code says, because a status shows that the controller did reply.
    return login.httpStatus == 0 &&
           (login.result == KXSRV_RC_IOError || login.result == KXSRV_RC_NotConnected ||
            login.result == KXSRV_RC_CannotConnect || login.result == KXSRV_RC_InvalidDataFormat ||
            login.result == KXSRV_RC_TimedOut);
}

const QString kHigherSecurityMessage = QStringLiteral(
    "BMX is in a higher security mode. ORQ needs credentials to communicate with BMX. Use orq "
    "-set bmxusername=<username> bmxpassword=<password> to set the BMX credentials. If BMX is in "
    "CAC mode, then use orq -addcertificate <path_to_certificate_file> to set the certificate "
    "details");

}  // namespace

// Returns the controller's time as the text it sent, unparsed. An empty string is the sign that
// the request failed.
QString CTQSAdapter::getBMXDateTime(QString& etag) {
    KSharedPtr record;
    if (getResource(m_dateTimePath, record, etag) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to get BMX Time at this moment."));
        return QString();
    }
    // No null test is needed here: getResource returns 0 only after it has put a parsed, non-null
    // object into record.
    return record->getString(kDateTime, nullptr);
}

namespace {

// whether an entry of the service root's managers names that manager; every
// entry is examined and logged
bool managedBy(const CKIntent& root, const QString& name, const QString& message) {
    // Descends from the root through the OEM object to the vendor object. Either may be absent,
    // and each is tested before it is used; without them no manager is named and the answer is
    // false.
    const KSharedPtr oem = root.getChild(OEM_KEY, nullptr);
    const KSharedPtr vendor = oem.isNull() ? KSharedPtr() : oem->getChild(OEM_VENDOR_KEY, nullptr);
    if (vendor.isNull()) {
        return false;
    }
    // Collected in a flag rather than returned at the first hit, so two matching entries write the
    // message twice and still give one true.
    bool managed = false;
    for (const KSharedPtr& entry : vendor->getIntentList(KEY_MANAGER, nullptr)) {
        if (!entry.isNull() &&
            entry->getString(KEY_EXTERNAL_MANAGER, nullptr).contains(name, Qt::CaseInsensitive)) {
            ORQ_LOG(LogLevel::Info, message);
            managed = true;
        }
    }
    return managed;
}

}  // namespace

// Drops the etag, as its callers only read. A caller that wants both manager answers can fetch the
// root once here and pass it to the two overloads that take it.
int CTQSAdapter::getServiceRoot(KSharedPtr& serviceRoot) {
    QString etag;
    return getResource(URI_REDFISH_ROOT_SLASH, serviceRoot, etag);
}

bool CTQSAdapter::isManagedByVTC(const CKIntent& serviceRoot) {
    return managedBy(serviceRoot, EXTERNAL_MANAGER_CLOUD_NAME,
                     QStringLiteral("Server Managed by VTC"));
}

bool CTQSAdapter::isManagedByQH(const CKIntent& serviceRoot) {
    return managedBy(serviceRoot, EXTERNAL_MANAGER_APPLIANCE_NAME,
                     QStringLiteral("Server Managed by Helmora"));
}

// Sends its own request on each call. False also covers a root that could not be read, so it does
// not prove that the server is unmanaged.
bool CTQSAdapter::isManagedByVTC() {
    KSharedPtr root;
    return getServiceRoot(root) == 0 && !root.isNull() && isManagedByVTC(*root);
}

bool CTQSAdapter::isManagedByQH() {
    KSharedPtr root;
    return getServiceRoot(root) == 0 && !root.isNull() && isManagedByQH(*root);
}

// Expects state to arrive empty. It is written only when a known word matches, and the final
// return takes any non-empty state as success, even one the caller left in it.
int CTQSAdapter::readSecurityState(QString& state) {
    KSharedPtr record;
    QString etag;
    const int result = getResource(URI_SECURITY_SERVICE, record, etag);
    bool present = false;
    // The result is tested first because record stays null after a failed request. present then
    // remains false and the whole search is skipped.
    const QString text = result == 0 ? record->getString(KEY_SECURITY_STATE, &present) : QString();
    if (present) {
        bool matched = false;
        for (const QString& word : kSecurityWords) {
            // A substring match without regard to case, where the first hit in table order wins.
            // The text "cnsa" fails on the first two words, matches the third and sets state to
            // "CNSA", so callers get the table's spelling and not the controller's.
            if (text.contains(word, Qt::CaseInsensitive)) {
                state = word;
                ORQ_LOG(LogLevel::Info, QStringLiteral("BMX is in %1 mode").arg(word));
                matched = true;
                break;
            }
        }
        if (!matched) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Bmx type could not be detected. Security "
                                                   "State in BMX is unknown"));
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("The security state BMX gave is %1").arg(PrintableText::of(text)));
        }
    }
    // An answer that holds none of the words returns 0 with state still empty, so callers have to
    // look at state as well as at the result.
    return state.isEmpty() ? result : 0;
}

// Asks a type-7 controller through its security resource and the others through the client under
// the REST file lock. The mutex is recursive, which lets checkPreconditions call this while
// holding it.
int CTQSAdapter::getSecurityState(QString& state) {
    QMutexLocker locker(m_mutex.get());
    // the detection is the client's: one is made first when there is none
    // yet, as a request would, so the state can be asked before any request
    client(false);
    if (!isBMXTypeDetected(false)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Bmx version could not be detected. Failed to "
                                                "determine security state."));
        return 1;
    }
    if (isBMX7()) {
        return readSecurityState(state);
    }
    if (lockRestFile() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    // The result is kept in a local so that the file lock is released before returning, whether or
    // not the call succeeded.
    const int result = client(true).getSecurityState(state);
    unlockRestFile();
    return result;
}

// Writes both flags only after a successful read; on failure the caller's values stay as they were
// and the request's code is returned.
int CTQSAdapter::getCertificateLoginFlags(bool& certificateLogin, bool& strictCac) {
    KSharedPtr record;
    QString etag;
    const int result = getResource(URI_CERTIFICATE_AUTHENTICATION, record, etag);
    if (result != 0) {
        return result;
    }
    certificateLogin = record->getBool(KEY_CERTIFICATE_LOGIN_ENABLED, nullptr);
    strictCac = record->getBool(KEY_STRICT_CAC_MODE_ENABLED, nullptr);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                .arg(certificateLogin ? 1 : 0)
                .arg(strictCac ? 1 : 0));
    return 0;
}

// Picks the message for a type-7 controller from the last login failure first and the failed
// request's code second. The order of the tests decides which cause wins when several apply. It
// needs m_redfishlib to be set.
QString CTQSAdapter::virtualNicCause(int code) const {
    QMutexLocker locker(m_mutex.get());
    const CRedfishLib::LoginFailure login = m_redfishlib->lastLoginFailure();
    if (login.result != KXSRV_RC_Success) {
        // Tested before the password cases, so a 503 is reported as a lack of sessions even when a
        // password was sent.
        if (login.httpStatus == kNoFreeSessionStatus) {
            return kNoFreeSessionMessage;
        }
        // A refusal counts against the credentials only if some were sent. A 401 without a
        // password falls through and, unless the request code says unanswered, ends at the
        // virtual-NIC message.
        if (login.withPassword &&
            (login.httpStatus == kRefusedStatus || login.result == KXSRV_RC_AccessDenied)) {
            return kCredentialsRefusedMessage;
        }
        if (unansweredLogin(login)) {
            return kUnansweredMessage;
        }
    }
    // The first three codes suffice alone. kCodeOtherStatus covers more than silence, so the
    // client must confirm that the request went unanswered. kCodeNotJson is what getResource notes
    // for a damaged answer.
    const bool unanswered =
        code == CRedfishLib::kCodeNotJson || code == CRedfishLib::kCodeIoError ||
        code == CRedfishLib::kCodeNotConnected ||
        (code == CRedfishLib::kCodeOtherStatus && m_redfishlib->lastRequestUnanswered());
    if (unanswered) {
        return kUnansweredMessage;
    }
    // nothing the controller takes is held: the case the message names
    if (login.result != KXSRV_RC_Success && !login.withPassword) {
        return kVirtualNicMessage;
    }
    return kCommunicationMessage;
}

// Finds the first cause that applies, from the most specific to the most general, and prints one
// message for it. The mutex is held throughout so the state it reads stays consistent. The code
// matters only for type-7 controllers.
void CTQSAdapter::checkPreconditions(int code) {
    QMutexLocker locker(m_mutex.get());
    // Once the flag is set nothing more reaches the console, so repeated failures of one run do
    // not repeat the advice, even if a later call finds another cause.
    const auto printOnce = [this](const QString& message) {
        if (!m_preconditionsReported) {
            CGlobal::printToConsole(message);
            m_preconditionsReported = true;
        }
    };
    // Comes first because the controller did answer here: takeToolsNamespace recorded a faulty
    // member, and a message about failed communication would mislead.
    if (!m_invalidToolsMember.isEmpty()) {
        QString fix = kRequestorFix;
        for (const MemberFix& known : kMemberFixes) {
            if (known.member == m_invalidToolsMember) {
                fix = kSetMemberFix.arg(QLatin1String(known.key), QLatin1String(known.values));
            }
        }
        // the value is the controller's: shown only as printable text
        const QString message =
            m_invalidToolsMissing
                ? kMissingMemberMessage.arg(kToolsNamespaceName, m_invalidToolsMember, fix)
                : kInvalidMemberMessage.arg(kToolsNamespaceName, m_invalidToolsMember,
                                            PrintableText::of(m_invalidToolsValue), fix);
        // Tested before printOnce, which sets the flag; the other way round the message would
        // never be logged.
        if (!m_preconditionsReported) {
            ORQ_LOG(LogLevel::Info, message);
        }
        printOnce(message);
        return;
    }
    if (m_redfishlibReady && !isBMXTypeDetected(false)) {
        printOnce(kCommunicationMessage);
        return;
    }
    // Ends the search for type 7, so the version, driver and service checks below apply to the
    // other types only.
    if (isBMX7()) {
        printOnce(virtualNicCause(code));
        return;
    }
    const QString minimum = QString::fromLatin1(kMinimumVersionText);
    QString message;
    if (checkMinimumBMXVersion() == kCodeFirmwareTooOld) {
        // One arg() call fills both places, since QString::arg replaces every occurrence of the
        // lowest-numbered marker.
        message = QStringLiteral(
                      "Current BMX version is less than v%1. Upgrade BMX firmware to v%1 or higher")
                      .arg(minimum);
    } else if (!CGlobal::isBMXDriverVibInstalled()) {
        message = QStringLiteral(
            "BMX Channel Interface Driver is not installed; ORQ cannot "
            "function with out BMX Channel Interface Driver");
    } else if (!m_isRedfish) {
        message =
            QStringLiteral(
                "Unable to read BMX version details. Ensure that BMX version is v%1 or higher")
                .arg(minimum);
    } else if (!QFileInfo::exists(CPlatform::hostPath(SERVICE_PID_FILE_PATH))) {
        // Only the presence of the PID file is tested, not whether the process it names is alive.
        message = QStringLiteral(
            "ORQ service is not running. Execute '/etc/init.d/orq restart' "
            "and retry the command.");
    } else {
        message = kCommunicationMessage;
        QString state;
        // The general message is replaced only when the state was read and is not Production; a
        // failed read leaves it in place.
        if (getSecurityState(state) == 0 &&
            state.compare(kProductionState, Qt::CaseInsensitive) != 0) {
            message = kHigherSecurityMessage;
            if (!m_preconditionsReported) {
                ORQ_LOG(LogLevel::Info, message);
            }
        }
    }
    printOnce(message);
}
