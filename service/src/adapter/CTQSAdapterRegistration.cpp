// The agent as a provider of the controller's namespaces: its entry in the
// Providers collection, its pages, its message registries and schemas, the
// undoing of the entry and the recovery after a registration that failed
// halfway.

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <cstdlib>
#include <memory>

#include "adapter/CTQSAdapter.h"
#include "adapter/documents/CKXToolsNS.h"
#include "adapter/documents/CKXToolsSettingsNS.h"
#include "adapter/documents/CTaskSettingsNS.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "global/CGlobal.h"

namespace {

// how the two resource sets lay out the Providers collection and its members
struct ProviderLayout {
    // Name of the child object that holds the member list. findProviderIn steps into it first when
    // it is set, as with "links" in the legacy layout.
    QString membersParent;  // empty: the list lies in the collection itself
    QString membersList;
    QString memberPath;
    // Matched against the end of a resource's href, ignoring case. The Redfish ending includes the
    // closing slash, so an href ending in "/kxorq" matches only the legacy layout, and a deeper
    // page such as "/kxorq/systeminventory/" matches neither.
    QString toolEnding;
    QString serverSettingsEnding;
};

const ProviderLayout kRedfishLayout{QString(), QStringLiteral("Members"),
                                    QStringLiteral("@odata.id"), QStringLiteral("/kxorq/"),
                                    QStringLiteral("/kxserversettings/")};
const ProviderLayout kLegacyLayout{QStringLiteral("links"), QStringLiteral("Member"),
                                   QStringLiteral("href"), QStringLiteral("/kxorq"),
                                   QStringLiteral("/kxserversettings")};

const QString kResources = QStringLiteral("Resources");
const QString kHref = QStringLiteral("href");
const QString kType = QStringLiteral("Type");

// Deleter for buffers that CGlobal::readBinaryFile hands out as a raw pointer. They go back
// through free(), so a plain unique_ptr with delete must not hold them.
struct FreeBuffer {
    void operator()(void* buffer) const { std::free(buffer); }
};

// Walks the collection and GETs each member until both the tool's namespace and the server
// settings have been seen. A return of 0 means only that the walk met no failed request. Whether
// the tool was found shows in providerPath, which stays as the caller passed it when nothing
// matches, so callers pass empty strings and test it for emptiness.
int findProviderIn(CTQSAdapter& adapter, const QString& collectionPath,
                   const ProviderLayout& layout, QString& providerPath, QString& namespaceHref,
                   QString& namespaceType, QString& serverSettingsHref) {
    // Only fills the parameter of getResource; the walk makes no use of the tags it receives.
    QString etag;
    KSharedPtr collection;
    int result = adapter.getResource(collectionPath, collection, etag);
    if (result != 0) {
        return result;
    }
    KSharedPtr parent = collection;
    // A collection without the parent object counts as an empty one: the result is 0 and the
    // outputs stay untouched.
    if (!layout.membersParent.isEmpty()) {
        parent = collection->getChild(layout.membersParent, nullptr);
        if (parent.isNull()) {
            return 0;
        }
    }
    bool toolSeen = false;
    bool serverSettingsSeen = false;
    for (const KSharedPtr& member : parent->getIntentList(layout.membersList, nullptr)) {
        bool hasPath = false;
        const QString path =
            member.isNull() ? QString() : member->getString(layout.memberPath, &hasPath);
        // Null members and members without a path are skipped rather than treated as failures,
        // since there is nothing to fetch for them.
        if (!hasPath) {
            continue;
        }
        KSharedPtr provider;
        result = adapter.getResource(path, provider, etag);
        // One unreadable provider ends the whole walk with its code, because the tool's entry
        // might be the one that could not be read. The outputs may already hold an earlier match
        // at this point, so they count only together with a return of 0.
        if (result != 0) {
            return result;
        }
        for (const KSharedPtr& resource : provider->getIntentList(kResources, nullptr)) {
            // A null resource yields an empty href, which ends with neither of the two endings, so
            // the dereferences below are reached only for a real object.
            const QString href =
                resource.isNull() ? QString() : resource->getString(kHref, nullptr);
            if (href.endsWith(layout.toolEnding, Qt::CaseInsensitive)) {
                namespaceType = resource->getString(kType, nullptr);
                namespaceHref = href;
                providerPath = path;
                toolSeen = true;
                // Leaves only this provider's resources; the walk goes on with the next member as
                // long as the server settings are unseen. If a later provider matches the tool
                // ending too, its values replace these.
                break;
            }
            if (href.endsWith(layout.serverSettingsEnding, Qt::CaseInsensitive)) {
                serverSettingsHref = href;
                serverSettingsSeen = true;
                break;
            }
        }
        // Saves requests once both are known. If the first provider lists the server settings and
        // the second the tool, a third one is never fetched.
        if (toolSeen && serverSettingsSeen) {
            break;
        }
    }
    return 0;
}

}  // namespace

QString CTQSAdapter::dataFilePath(const QString& name) const {
    return m_toolDir + QLatin1Char('/') + name;
}

// Runs in a fixed order: the provider entry, then the pages, then registries and schemas. A failed
// entry or a failed root, settings or task settings page fails the call, while inventory,
// registries and schemas only leave a log line. The return value is 0 or the code of the step that
// failed.
int CTQSAdapter::registerProvider(CKXToolsNS& root, const CKXToolsSettingsNS& settings,
                                  const CKIntent& inventory, bool force) {
    // An agent already registered sends no provider entry or pages again unless forced, but it
    // still uses the call to work off a recovery file left by an earlier attempt.
    if (!force && m_providerRegistered) {
        recoverRegistration();
        return 0;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("ORQ is not registered in BMX. Registering as a provider"));
    QString etag;
    bool created = false;
    const int entry = registerProviderEntry(etag, &created);
    // Asked after the entry request, since typeUndetected() answers false as long as no client is
    // ready and could not stop an undetected controller before that. It overrides the entry's own
    // result.
    if (typeUndetected()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("bmx type could not be detected. Provider registration skipped."));
        return 1;
    }
    if (entry != 0) {
        checkPreconditions(entry);
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to register ORQ as external provider"));
        recoverRegistration();
        return entry;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("BMX registration successful"));

    // Stays 0 while the required pages succeed and otherwise names the page that failed. It
    // decides between the success and the undo branch below and is the value written to the
    // recovery file, while failure keeps the code for the caller.
    int step = 0;
    int failure = putToolsNamespaceDefaults(root, etag);
    if (failure != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to PUT values to ORQ.json page"));
        step = kStepRootPage;
    } else if ((failure = putSettingsPage(settings, etag)) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to PUT values to Orq Settings page"));
        step = kStepSettingsPage;
    } else {
        // The inventory page is optional here: its failure touches neither step nor failure, so
        // the task settings are still written and the registration can succeed.
        if (putSystemInventoryPage(inventory, etag) != 0) {
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("Unable to PUT default value in kxorq/systeminventory namespace"));
        }
        CTaskSettingsNS taskSettings;
        if ((failure = putDefaultTaskSettings(taskSettings)) != 0) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Failed to PUT values to Orq Tasksettings page"));
            step = kStepTaskSettingsPage;
        }
    }

    if (step == 0) {
        // Registries and schemas are tried independently, and neither can turn the registration
        // into a failure, as the provider and its pages are in place by now.
        if (registerRegistries() != 0) {
            ORQ_LOG(LogLevel::Warn,
                    QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryPathEN));
        }
        if (registerSchemas() != 0) {
            ORQ_LOG(LogLevel::Warn,
                    QStringLiteral("Failed to PUT values to %1 schemas").arg(m_toolSchemaPathEN));
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Namespace path=%1\n").arg(m_toolNamespaceRoot));
        // Set only on this path, so after a failure the next call without force goes through the
        // whole registration again.
        m_providerRegistered = true;
        recoverRegistration();
        return 0;
    }

    if (!created) {
        // the provider was there before this call: undoing it would take the
        // agent's namespaces off the controller with it
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to create one of the ORQ pages; the "
                                                "provider registered before is kept"));
        recoverRegistration();
        return failure;
    }
    // a provider this call made, without its pages, is undone, and the next
    // registration starts anew
    ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to create one of the ORQ pages, trying to "
                                           "deregister ORQ provider"));
    // The recovery file is written only if the undoing fails too. After a clean removal there is
    // nothing left on the controller to complete.
    if (deregisterProvider(etag) == 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ provider deregistered successfully"));
    } else {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to deregister the external provider ORQ"));
        const QString path = dataFilePath(REGISTER_SEQUENCE_FILE);
        CKIntent record;
        record.setLongLong(KEY_REGISTER_SEQUENCE, step);
        if (CGlobal::writeTextFile(CKIntent::toJson(&record), path)) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Recovery file %1 is created").arg(path));
        } else {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Recovery file %1 creation failed").arg(path));
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Internal error occurred while ORQ provider "
                                               "registration, but not able to deregister ORQ "
                                               "provider"));
    }
    // Picks up the file just written above as well, so the first recovery attempt takes place
    // within this same call. The caller still gets the page's failure code, whatever the recovery
    // achieves.
    recoverRegistration();
    return failure;
}

// Returns 0 both for an entry made now and for one found in place; created tells them apart and is
// true only after a successful POST. registerProvider relies on it to decide whether it may undo
// the entry.
int CTQSAdapter::registerProviderEntry(QString& etag, bool* created) {
    if (created != nullptr) {
        *created = false;
    }
    if (QFileInfo(m_toolDir).isDir()) {
        // Changes the working directory of the whole process, and nothing here sets it back.
        QDir::setCurrent(m_toolDir);
    }
    const QString file = dataFilePath(m_providerFile);
    CKIntent document;
    if (readJsonFileRecord(file, document) != 0) {
        // an empty provider is no registration
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to read from file %1").arg(file));
        return 1;
    }
    QByteArray response;
    const int result = performRequest(REST_TOOL_RAWPOST, m_providersPath, response, etag, document);
    if (result == 0) {
        if (created != nullptr) {
            *created = true;
        }
        return 0;
    }
    // the controller refuses a second entry of a provider it lists already
    QString providerPath;
    QString namespaceHref;
    QString namespaceType;
    QString serverSettingsHref;
    // The lookup follows a POST that failed for whatever reason, not only for a duplicate, so the
    // entry itself is the proof. If the lookup fails or finds nothing, the code of the POST is
    // returned, not that of the lookup.
    if (findProvider(providerPath, namespaceHref, namespaceType, serverSettingsHref) == 0 &&
        !providerPath.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("ORQ is registered already as provider %1").arg(providerPath));
        return 0;
    }
    return result;
}

namespace {

// one data file whole, PUT compressed as stored to each path in turn; the
// first failure ends it
int putDataFile(CTQSAdapter& adapter, const QString& file, const QStringList& paths) {
    void* buffer = nullptr;
    int length = 0;
    if (CGlobal::readBinaryFile(adapter.dataFilePath(file), &buffer, &length) != 0) {
        return 1;
    }
    // Takes ownership right after the successful read, so the early return inside the loop frees
    // the buffer as well.
    const std::unique_ptr<void, FreeBuffer> held(buffer);
    for (const QString& path : paths) {
        const int result = adapter.putCompressedDocument(REST_TOOL_RAWPUT, path,
                                                         static_cast<const char*>(buffer), length);
        if (result != 0) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to register schema for %1").arg(path));
            return result;
        }
    }
    return 0;
}

}  // namespace

int CTQSAdapter::registerRegistries() {
    const int result = putDataFile(*this, m_registryFileEN, {m_registryPathEN});
    // The Japanese registry is tried only after the English one went through.
    return result != 0 ? result : putDataFile(*this, m_registryFileJP, {m_registryPathJP});
}

int CTQSAdapter::registerSchemas() {
    // one file for both languages, the Japanese path first
    const QList<std::pair<QString, QStringList>> schemas{
        {m_toolSchemaFile, {m_toolSchemaPathJP, m_toolSchemaPathEN}},
        {m_settingsSchemaFile, {m_settingsSchemaPathJP, m_settingsSchemaPathEN}},
        {m_taskSettingsSchemaFile, {m_taskSettingsSchemaPathJP, m_taskSettingsSchemaPathEN}},
        {m_systemInventorySchemaFile,
         {m_systemInventorySchemaPathJP, m_systemInventorySchemaPathEN}}};
    // Stops at the first file that fails, leaving the later ones unsent. A repeated call starts
    // over with the first file and PUTs those already in place again.
    for (const auto& [file, paths] : schemas) {
        const int result = putDataFile(*this, file, paths);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// The operation appears only in the log; the request is a compressed PUT whatever name is passed.
int CTQSAdapter::putCompressedDocument(const QString& operation, const QString& path,
                                       const char* data, int length) {
    QMutexLocker locker(m_mutex.get());
    ORQ_LOG(LogLevel::Info, QStringLiteral("Performing %1 onto %2").arg(operation, path));
    if (lockRestFile() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to lock bmxrest.lock"));
        return 1;
    }
    // The lock file is already held here, so client() is told so and does not try to take it a
    // second time when it has to create the client.
    const int result = client(true).putCompressed(path, data, length, m_isRedfish);
    unlockRestFile();
    return result;
}

int CTQSAdapter::findProvider(QString& providerPath, QString& namespaceHref, QString& namespaceType,
                              QString& serverSettingsHref) {
    return m_isRedfish ? findProviderByRedfish(providerPath, namespaceHref, namespaceType,
                                               serverSettingsHref)
                       : findProviderByLegacy(providerPath, namespaceHref, namespaceType,
                                              serverSettingsHref);
}

int CTQSAdapter::findProviderByRedfish(QString& providerPath, QString& namespaceHref,
                                       QString& namespaceType, QString& serverSettingsHref) {
    return findProviderIn(*this, m_providersPath, kRedfishLayout, providerPath, namespaceHref,
                          namespaceType, serverSettingsHref);
}

int CTQSAdapter::findProviderByLegacy(QString& providerPath, QString& namespaceHref,
                                      QString& namespaceType, QString& serverSettingsHref) {
    return findProviderIn(*this, m_providersPath, kLegacyLayout, providerPath, namespaceHref,
                          namespaceType, serverSettingsHref);
}

// Returns 0 if the entry was removed or if none was found, so calling it again after a success
// does no harm. Any other value means the entry may still exist.
int CTQSAdapter::deregisterProvider(QString& etag) {
    QString providerPath;
    QString namespaceHref;
    QString namespaceType;
    QString serverSettingsHref;
    // a failed lookup leaves it open whether an entry is left
    const int found = findProvider(providerPath, namespaceHref, namespaceType, serverSettingsHref);
    if (found != 0) {
        return found;
    }
    if (providerPath.isEmpty()) {
        return 0;
    }
    QByteArray response;
    const int result =
        performRequest(REST_TOOL_RAWDELETE, providerPath, response, etag, CKIntent());
    // a DELETE answered without content removed the entry all the same
    return result == CRedfishLib::kCodeNoContent ? 0 : result;
}

// Completes registries and schemas for a registration that left a recovery file; without the file
// it does nothing. Results are only logged, so callers cannot tell from it whether the recovery
// worked.
void CTQSAdapter::recoverRegistration() {
    const QString path = dataFilePath(REGISTER_SEQUENCE_FILE);
    if (!QFileInfo::exists(path)) {
        return;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ recovery file %1 exists attempting to recover "
                                           "message catalogue and schema files")
                                .arg(path));
    CKIntent record;
    // An unreadable record is left on disk, and the next call tries it again.
    if (readJsonFileRecord(path, record) != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Failed to read from file %1").arg(REGISTER_SEQUENCE_FILE));
        return;
    }
    bool read = false;
    const qlonglong step = record.getLongLong(KEY_REGISTER_SEQUENCE, &read);
    // The registries are skipped only if the record was read and says they are in place. A record
    // without the value leads to a full run. If they fail, the file stays for the next attempt.
    if (!(read && step == kStepRegistriesInPlace) && registerRegistries() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("ORQ Message Catalog registration failed"));
        return;
    }
    // Unlike the registries, a failed schema PUT does not keep the file: it is deleted below
    // either way.
    if (registerSchemas() != 0) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Failed to PUT values to %1 schemas").arg(m_toolSchemaPathEN));
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("ORQ Message Catalog or schema registration is success "
                                           "during recovery attempt"));
    if (!CGlobal::deleteFile(path)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to delete file %1").arg(path));
    }
}
