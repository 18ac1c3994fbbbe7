// The controller's virtual media: the device that serves a media type, and
// inserting, ejecting and asking after an image URL in it.

#include "adapter/CTQSAdapter.h"
#include "constants/BaseConstants.h"
#include "constants/Constants.h"
#include "controller/CRedfishLib.h"
#include "global/CGlobal.h"

namespace {

const QString kOdataId = QStringLiteral("@odata.id");
const QString kMembers = QStringLiteral("Members");
const QString kMediaTypes = QStringLiteral("MediaTypes");
const QString kImage = QStringLiteral("Image");
const QString kInserted = QStringLiteral("Inserted");
const QString kBootOnNextServerReset = QStringLiteral("BootOnNextServerReset");
const QString kDvd = QStringLiteral("DVD");
const QString kConnectionsInUse =
    QStringLiteral("Maximum number of connections are already established");

// "Members" as a list; a single object counts as a list of one
KIntentList membersOf(const KSharedPtr& collection) {
    bool isList = false;
    const KIntentList members = collection->getIntentList(kMembers, &isList);
    if (isList) {
        return members;
    }
    const KSharedPtr single = collection->getChild(kMembers, nullptr);
    return single.isNull() ? KIntentList() : KIntentList{single};
}

// the member's "@odata.id"; empty when it has none
QString pathOf(const KSharedPtr& member) {
    return member.isNull() ? QString() : member->getString(kOdataId, nullptr);
}

// The resource a link names, read; false when the link has no path or the
// GET fails (result then holds its code)
bool readLinked(CTQSAdapter& adapter, const KSharedPtr& link, KSharedPtr& record, QString& etag,
                int& result) {
    const QString path = pathOf(link);
    if (path.isEmpty()) {
        return false;
    }
    result = adapter.getResource(path, record, etag);
    return result == 0;
}

const QString kNoPath = QStringLiteral("Not able to retreive the virtual media path");

// the path of the device that serves the media type, logged; false (and the
// failure logged) when there is none
bool deviceFor(CTQSAdapter& adapter, const QString& mediaType, QString& path,
               const QString& failure) {
    const int found = adapter.getVirtualMediaPath(path, mediaType);
    ORQ_LOG(LogLevel::Info, QStringLiteral("Virtual Media path:%1").arg(path));
    if (found != 0) {
        ORQ_LOG(LogLevel::Info, failure);
        return false;
    }
    return true;
}

}  // namespace

int CTQSAdapter::findVirtualMediaPath(QString& path, const QString& mediaType, QString& etag) {
    const QString key = mediaType.toUpper();
    const auto cached = m_virtualMediaPaths.constFind(key);
    if (cached != m_virtualMediaPaths.constEnd()) {
        path = cached.value();
        return 0;
    }
    KSharedPtr managers;
    int result = getResource(m_managersPath, managers, etag);
    if (result != 0) {
        return result;
    }
    for (const KSharedPtr& manager : membersOf(managers)) {
        KSharedPtr managerRecord;
        KSharedPtr devices;
        if (!readLinked(*this, manager, managerRecord, etag, result) ||
            !readLinked(*this, managerRecord->getChild(KEY_VIRTUAL_MEDIA, nullptr), devices, etag,
                        result)) {
            continue;
        }
        for (const KSharedPtr& device : membersOf(devices)) {
            KSharedPtr deviceRecord;
            if (readLinked(*this, device, deviceRecord, etag, result) &&
                deviceRecord->getStringList(kMediaTypes, nullptr)
                    .contains(mediaType, Qt::CaseInsensitive)) {
                path = pathOf(device);
                m_virtualMediaPaths.insert(key, path);
                return 0;
            }
        }
    }
    // no device lists the type: nothing to insert into or eject from
    return result != 0 ? result : 1;
}

int CTQSAdapter::getVirtualMediaPath(QString& path, const QString& mediaType) {
    QString etag;
    return findVirtualMediaPath(path, mediaType, etag);
}

int CTQSAdapter::insertVirtualMedia(const QString& imageUrl, const QString& mediaType,
                                    QString& etag) {
    QString path;
    if (!deviceFor(*this, mediaType, path, kNoPath)) {
        return 1;
    }
    CKIntent body;
    body.setString(kImage, imageUrl);
    if (mediaType.compare(kDvd, Qt::CaseInsensitive) == 0) {
        // the server must not boot from the image at its next reset
        CKIntent boot;
        boot.setBool(kBootOnNextServerReset, false);
        CKIntent oem;
        oem.setChild(m_oemWord, &boot, true);
        body.setChild(OEM_KEY, &oem, true);
    }
    QByteArray response;
    const int result = performRequest(REST_TOOL_RAWPATCH, path, response, etag, body);
    if (result == CRedfishLib::kCodeBadRequest) {
        const int nul = response.indexOf('\0');
        const QString text = QString::fromUtf8(nul < 0 ? response : response.left(nul));
        if (text.contains(kConnectionsInUse, Qt::CaseInsensitive)) {
            return kCodeVirtualMediaBusy;
        }
    }
    return result;
}

int CTQSAdapter::ejectVirtualMedia(const QString& mediaType) {
    QString path;
    if (!deviceFor(*this, mediaType, path, kNoPath)) {
        return 1;
    }
    // a JSON null, not the text "null"
    const KSharedPtr body = CKIntent::fromJson(QStringLiteral(R"({"Image": null})"));
    QByteArray response;
    QString etag;
    const int result = performRequest(REST_TOOL_RAWPATCH, path, response, etag,
                                      body.isNull() ? CKIntent() : *body);
    ORQ_LOG(LogLevel::Info, QStringLiteral("ret:%1").arg(result));
    return result;
}

bool CTQSAdapter::getVirtualMediaState(const QString& mediaType, QString& etag) {
    QString path;
    if (!deviceFor(*this, mediaType, path, QStringLiteral("Unable to get Virtual Media path"))) {
        return false;
    }
    KSharedPtr device;
    const int result = getResource(path, device, etag);
    if (result != 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(path));
        return false;
    }
    const bool inserted = device->getBool(kInserted, nullptr);
    ORQ_LOG(LogLevel::Info, QStringLiteral("BMX Virtual media is mounted :%1")
                                .arg(inserted ? QStringLiteral("YES") : QStringLiteral("NO")));
    return inserted;
}
