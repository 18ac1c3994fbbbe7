// The namespace-facing half of the adapter: namespace paths, typed reads
// and writes of the namespace documents, plain resources and the end of a
// run's session.

#include <QMutexLocker>
#include <QRecursiveMutex>

#include "adapter/CTQSAdapter.h"
#include "adapter/documents/CBMXTaskQueueNS.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CTaskSettingsNS.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "constants/VersionConstants.h"
#include "controller/CRedfishLib.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kServiceVersion = QStringLiteral("ServiceVersion");

// root + element, with one "/" between them; a root ending in "/<last>/"
// gives a path ending in "/" too
QString pageUnder(const QString& root, const QString& last, const QString& element) {
    // With last "/x/", the root "/r/x/" and element "page" give "/r/x/page/", while the root
    // "/r/x" gives "/r/x/page". The trailing slash of the root thus decides the form of the page's
    // path.
    if (root.endsWith(last, Qt::CaseInsensitive)) {
        return root + element + QLatin1Char('/');
    }
    return root + QLatin1Char('/') + element;
}

}  // namespace

// Maps a namespace name to its path on the controller. The names are compared with case, so
// callers must pass the server settings name already lower-cased, as the methods below do.
QString CTQSAdapter::namespacePath(const QString& name, const QString& subName, bool read) const {
    if (name == NS_SERVER_SETTINGS.toLower()) {
        if (subName.isEmpty()) {
            return m_serverSettingsRoot;
        }
        // The QH task settings have a name of their own on the agent's side but live in the page
        // NS_TASK_SETTINGS under the server settings root. Any other sub-name is used as given.
        const QString element = subName.compare(NS_QH_TASK_SETTINGS, Qt::CaseInsensitive) == 0
                                    ? NS_TASK_SETTINGS
                                    : subName;
        return pageUnder(m_serverSettingsRoot, LEGACY_SERVER_SETTINGS_PATH_SLASH, element);
    }
    // Only reads go to the fixed queue address; a write under the same name is sent to a page of
    // the tool root.
    if (read && name == NS_UPDATE_TASK_QUEUE) {
        return URI_UPDATE_TASK_QUEUE;
    }
    // An empty name means the tools namespace itself, which is why its reads and writes pass
    // QString().
    if (name.isEmpty()) {
        return m_toolNamespaceRoot;
    }
    return pageUnder(m_toolNamespaceRoot, LEGACY_TOOL_NS_PATH_SLASH, name);
}

// Takes the document as a CKIntent so that every typed namespace can be read through it. Nothing
// is validated here; that is left to the typed callers. The document changes only on success.
int CTQSAdapter::readNamespace(const QString& name, CKIntent& document, QString& etag,
                               const QString& subName) {
    const QString path = namespacePath(name, subName, true);
    // An unset root asked for without a page name gives an empty path. It fails with 1 and no
    // request is sent.
    if (path.isEmpty()) {
        return 1;
    }
    KSharedPtr record;
    const int result = getResource(path, record, etag);
    if (result == 0) {
        document = *record;
    }
    return result;
}

// The common end of the namespace writes. The path is asked for with read false, and the body of
// the answer is dropped: callers get the result code, the etag and, if they passed one, the
// exchange.
int CTQSAdapter::writeNamespace(const CKIntent& body, const QString& name, const QString& operation,
                                QString& etag, const QString& subName, WriteExchange* exchange) {
    QByteArray response;
    return performRequest(operation, namespacePath(name, subName, false), response, etag, body,
                          exchange);
}

// ---- whole-document writes -----------------------------------------------------------

int CTQSAdapter::putToolsNamespace(const CKXToolsNS& document, QString& etag,
                                   WriteExchange* exchange) {
    // A document that breaks its own rules is stopped here with 1, before any request, so it
    // cannot replace the one on the controller.
    if (!document.validate()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to put into kxorq name space"));
        return 1;
    }
    return writeNamespace(document, QString(), REST_TOOL_RAWPUT, etag, QString(), exchange);
}

// Changes the caller's document before sending it, so the caller sees the values that were sent.
// The result is validated by putToolsNamespace like any other.
int CTQSAdapter::putToolsNamespaceDefaults(CKXToolsNS& document, QString& etag) {
    bool loaded = false;
    // Called only for the loaded flag; the record itself is dropped. With a local record present,
    // the staging directory already in the document is kept.
    CKIntent::loadFromJsonFile(TOOLS_DATA_CLASS, &loaded);
    if (!loaded) {
        // the agent's own temporary directory, as the local record's default
        document.setString(kStagingDirectory, CPlatform::hostPath(DEFAULT_STAGING_DIRECTORY_PATH));
    }
    // Set in both cases, so the controller shows the version of the running agent whatever the
    // document held before.
    document.setString(kServiceVersion, TOOL_VERSION_TEXT);
    return putToolsNamespace(document, etag);
}

int CTQSAdapter::putToolsSettings(const CKXToolsSettingsNS& document, QString& etag,
                                  WriteExchange* exchange) {
    if (!document.validate()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to put into orq settings name space"));
        return 1;
    }
    return writeNamespace(document, NS_SETTINGS.toLower(), REST_TOOL_RAWPUT, etag, QString(),
                          exchange);
}

int CTQSAdapter::putSettingsPage(const CKXToolsSettingsNS& document, QString& etag) {
    return putToolsSettings(document, etag);
}

int CTQSAdapter::putTaskSettings(const CKIntent& document, QString& etag) {
    // the check accepts every document; kept so the rule has one place
    if (!CTaskSettingsNS(document).validate()) {
        return 1;
    }
    // The name is passed in the same spelling by getTaskSettings and patchTaskSettingsMember,
    // which keeps all three on one page.
    return writeNamespace(document, NS_TASK_SETTINGS, REST_TOOL_RAWPUT, etag);
}

int CTQSAdapter::putTaskSettingsDocument(const CKIntent& document, QString& etag) {
    return putTaskSettings(document, etag);
}

// Sent without a validation step, unlike the tools and settings documents.
int CTQSAdapter::putSystemInventory(const CKIntent& document, QString& etag,
                                    WriteExchange* exchange) {
    return writeNamespace(document, NS_SYSTEM_INVENTORY.toLower(), REST_TOOL_RAWPUT, etag,
                          QString(), exchange);
}

int CTQSAdapter::putSystemInventoryPage(const CKIntent& document, QString& etag) {
    return putSystemInventory(document, etag);
}

// namespacePath turns this sub-name into the task settings page under the server settings, the
// same page getQHTaskSettings reads.
int CTQSAdapter::patchQHTaskSettings(const CKIntent& document, QString& etag,
                                     WriteExchange* exchange) {
    return writeNamespace(document, NS_SERVER_SETTINGS.toLower(), REST_TOOL_RAWPATCH, etag,
                          NS_QH_TASK_SETTINGS, exchange);
}

// Fills the document from the schema file and then writes it to the controller. If the write
// fails, the document still holds the file's values. The new etag is not handed back.
int CTQSAdapter::putDefaultTaskSettings(CTaskSettingsNS& document) {
    const QString path = dataFilePath(TASK_SETTINGS_SCHEMA_FILE);
    if (readJsonFileRecord(path, document) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to read initial values from %1").arg(path));
        return 1;
    }
    QString etag;
    return putTaskSettingsDocument(document, etag);
}

// ---- one-member writes ---------------------------------------------------------------

namespace {

// the PATCH of one member alone; 1 and nothing sent when the source lacks it
int patchMember(CTQSAdapter& adapter, const CKIntent& source, const QString& member, int kind,
                QString& etag, CTQSAdapter::WriteExchange* exchange, const QString& name,
                const QString& subName = QString()) {
    // Starts empty and receives the one member, so the request carries no other member of the
    // source that could overwrite a newer value on the controller.
    CKIntent body;
    if (!CTQSAdapter::copyMember(source, body, member, kind)) {
        return 1;
    }
    return adapter.writeNamespace(body, name, REST_TOOL_RAWPATCH, etag, subName, exchange);
}

}  // namespace

// This and the three methods after it differ only in the page they address; an empty name here
// selects the tools namespace itself.
int CTQSAdapter::patchToolsMember(const CKIntent& source, const QString& member, int kind,
                                  QString& etag, WriteExchange* exchange) {
    return patchMember(*this, source, member, kind, etag, exchange, QString());
}

int CTQSAdapter::patchToolsSettingsMember(const CKIntent& source, const QString& member, int kind,
                                          QString& etag, WriteExchange* exchange) {
    return patchMember(*this, source, member, kind, etag, exchange, NS_SETTINGS.toLower());
}

int CTQSAdapter::patchTaskSettingsMember(const CKIntent& source, const QString& member, int kind,
                                         QString& etag, WriteExchange* exchange) {
    return patchMember(*this, source, member, kind, etag, exchange, NS_TASK_SETTINGS);
}

int CTQSAdapter::patchBaselineSettingsMember(const CKIntent& source, const QString& member,
                                             int kind, QString& etag, WriteExchange* exchange) {
    return patchMember(*this, source, member, kind, etag, exchange, NS_SERVER_SETTINGS.toLower(),
                       NS_BASELINE_SETTINGS);
}

// ---- typed reads ---------------------------------------------------------------------

bool CTQSAdapter::takeToolsNamespace(const CKXToolsNS& read) {
    // Keeps the verdict on the last tools namespace read for checkPreconditions. The lock makes
    // the three fields change together.
    QMutexLocker locker(m_mutex.get());
    CKXToolsNS::Fault fault;
    const bool valid = read.validate(&fault);
    // An empty member name means that the last document was valid, so a good read clears an
    // earlier fault. The value and the missing flag have a meaning only while this name is set.
    m_invalidToolsMember = valid ? QString() : fault.member;
    m_invalidToolsValue = fault.value;
    m_invalidToolsMissing = fault.missing;
    return valid;
}

QString CTQSAdapter::invalidToolsMember() const {
    QMutexLocker locker(m_mutex.get());
    return m_invalidToolsMember;
}

// Hands out only validated documents. It returns 0 on success, passes up the codes for not found
// and no content, and turns every other failure into 1.
int CTQSAdapter::getToolsNamespace(CKXToolsNS& document, QString& etag) {
    CKXToolsNS read;
    int result = readNamespace(QString(), read, etag);
    if (result == 0) {
        // An invalid document is not retried: a second read would not correct a stored value. The
        // fault stays recorded, and the caller's document is untouched.
        if (!takeToolsNamespace(read)) {
            return 1;
        }
        document = read;
        return 0;
    }
    // Passed up at once, so a caller can tell a namespace that does not exist from one that could
    // not be read.
    if (result == CRedfishLib::kCodeNotFound) {
        return result;
    }
    // Only an answer without content earns the second and last attempt below.
    if (result != CRedfishLib::kCodeNoContent) {
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to get data from orq name space, retrying."));
    CKXToolsNS again;
    result = readNamespace(QString(), again, etag);
    // The document is judged only if the read succeeded. If it is read but invalid, result is 0
    // here, and the return below turns that into 1.
    if (result == 0 && takeToolsNamespace(again)) {
        document = again;
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to get data from orq name space."));
    return result == CRedfishLib::kCodeNoContent || result == CRedfishLib::kCodeNotFound ? result
                                                                                         : 1;
}

namespace {

// 0 with a valid document, 20 passed up, else 1
template <class Document>
int readValidated(CTQSAdapter& adapter, const QString& name, Document& document, QString& etag,
                  const QString& failure) {
    // Read into a local first, so the caller's document is replaced only by a valid one. Unlike
    // getToolsNamespace, this neither retries nor passes up the not-found code, which becomes 1.
    Document read;
    const int result = adapter.readNamespace(name, read, etag);
    if (result == 0 && read.validate()) {
        document = read;
        return 0;
    }
    ORQ_LOG(LogLevel::Info, failure);
    return result == CRedfishLib::kCodeNoContent ? result : 1;
}

}  // namespace

int CTQSAdapter::getToolsSettings(CKXToolsSettingsNS& document, QString& etag) {
    return readValidated(*this, NS_SETTINGS.toLower(), document, etag,
                         QStringLiteral("Failed to get data from orq settings name space"));
}

int CTQSAdapter::getTaskSettings(CTaskSettingsNS& document, QString& etag) {
    return readValidated(*this, NS_TASK_SETTINGS, document, etag,
                         QStringLiteral("Failed to get data from orq tasksettings name space"));
}

// Returns the codes of readNamespace unchanged and does not validate the record.
int CTQSAdapter::getSystemInventory(CKIntent& record, QString& etag) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Reading from SystemInventory TQS"));
    return readNamespace(NS_SYSTEM_INVENTORY.toLower(), record, etag);
}

int CTQSAdapter::getBaselineSettings(CKIntent& record, QString& etag) {
    return readNamespace(NS_SERVER_SETTINGS.toLower(), record, etag, NS_BASELINE_SETTINGS);
}

int CTQSAdapter::getQHTaskSettings(CKIntent& record, QString& etag) {
    return readNamespace(NS_SERVER_SETTINGS.toLower(), record, etag, NS_QH_TASK_SETTINGS);
}

int CTQSAdapter::getTaskQueue(CBMXTaskQueueNS& document, QString& etag) {
    // Returns 0 without touching the document, so a caller cannot take 0 alone as proof that a
    // queue was read.
    if (!m_isRedfish) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Skip reading BMX Task Queue as system is not a Wex10 system"));
        return 0;
    }
    CBMXTaskQueueNS read;
    const int result = readNamespace(NS_UPDATE_TASK_QUEUE, read, etag);
    if (result != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to get data from bmx task queue name space"));
        return result;
    }
    document = read;
    return 0;
}

// ---- plain resources -----------------------------------------------------------------

int CTQSAdapter::getResource(const QString& path, KSharedPtr& record, QString& etag) {
    QByteArray response;
    // The empty CKIntent stands for the body, as a GET sends none.
    const int result = performRequest(REST_TOOL_RAWGET, path, response, etag, CKIntent());
    if (result != 0) {
        return result;
    }
    // Cuts at the first NUL before looking for the brace, so nothing behind it is parsed. The 12
    // bytes xx{"A":1}, NUL, yy have the NUL at index 9 and the brace at 2, which leaves {"A":1}.
    const int nul = response.indexOf('\0');
    if (nul >= 0) {
        response.truncate(nul);
    }
    const int start = response.indexOf('{');
    const KSharedPtr parsed =
        start < 0 ? KSharedPtr() : CKIntent::fromJson(QString::fromUtf8(response.mid(start)));
    // Covers both an answer without a brace and one that does not parse. The code noted is one
    // virtualNicCause counts as unanswered.
    if (parsed.isNull()) {
        // an answer that came whole but is no JSON object: a damaged one
        noteRequest(CRedfishLib::kCodeNotJson);
        return 1;
    }
    // The only place record is set: 0 guarantees a non-null object, and callers dereference it on
    // that promise. After a failure it keeps its former value.
    record = parsed;
    return 0;
}

// Uses the path as given, without the mapping of namespacePath and without validation.
int CTQSAdapter::putResource(const CKIntent& record, const QString& path, QString& etag,
                             WriteExchange* exchange) {
    QByteArray response;
    return performRequest(REST_TOOL_RAWPUT, path, response, etag, record, exchange);
}

int CTQSAdapter::patchResource(const CKIntent& record, const QString& path, QString& etag) {
    QByteArray response;
    return performRequest(REST_TOOL_RAWPATCH, path, response, etag, record);
}

// Tests the managers resource at m_managersPath. False stands for any failure of the read, not
// only for a missing resource.
bool CTQSAdapter::resourceExists(QString& etag) {
    KSharedPtr record;
    return getResource(m_managersPath, record, etag) == 0;
}

// Presence alone counts: an invalid document still gives true, and the fault kept for
// checkPreconditions is not changed.
bool CTQSAdapter::hasToolsNamespace(QString& etag) {
    CKXToolsNS document;
    return readNamespace(QString(), document, etag) == 0;
}

int CTQSAdapter::deleteSession(QString& etag) {
    Q_UNUSED(etag);
    QMutexLocker locker(m_mutex.get());
    // With no client there is no session to end, and the caller is told so by 1.
    if (!m_redfishlib) {
        return 1;
    }
    // the next request of this adapter logs in anew
    releaseClient();
    return 0;
}
