/*
 * Fetches settings from inside the baseline image instead of from a named file. execute() checks
 * the state, mounts the image, looks for the settings file and applies it through the SET
 * executor. From a successful mount on, there is no early return before the dismount, and new code
 * between the two has to keep it so. The mount and the dismount have to name the same device,
 * which is why both use kMediaType.
 */
#include "config/CImportConfigFromBPKCommandExecutor.h"

#include <QDir>
#include <QFileInfo>

#include "constants/Constants.h"
#include "deploy/CISOMounter.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "records/ORQSettingsDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"

namespace {

const QString& kIsSelfUpdate = report::MEMBER_IS_SELF_UPDATE;
// the mounter's answer while the controller's virtual media is in use
constexpr int kMediaBusy = 29;

}  // namespace

// As a name filter the asterisk stands for any run of characters and the dots for themselves:
// "kxorq-1.0.1-7.linux.x86_64_conf" matches, while the same name with 1.0.2 does not. A package of
// another version therefore needs a new pattern.
const QString CImportConfigFromBPKCommandExecutor::kConfigDirectoryPattern =
    QStringLiteral("kxorq-1.0.1-*.linux.x86_64_conf");
const QString CImportConfigFromBPKCommandExecutor::kSettingsFileName =
    QStringLiteral("orq_cfg.dat");
const QString CImportConfigFromBPKCommandExecutor::kMediaType = QStringLiteral("DVD");
const QString CImportConfigFromBPKCommandExecutor::kNotSelfUpdatingText = QStringLiteral(
    "The settings of the bundle image are imported only while the agent installs "
    "itself, and no such self-update is under way");

// The adapter is held as a plain pointer and not deleted here, so it must outlive this object.
// setExecutor must not be null, since applySettingsFile() dereferences it.
CImportConfigFromBPKCommandExecutor::CImportConfigFromBPKCommandExecutor(
    bool autoMode, bool silent, CORQMetadataInterface* metadataInterface, CTQSAdapter* tqsAdapter,
    const CCommandExecutorSharedPtr& setExecutor)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_tqsAdapter(tqsAdapter),
      m_setExecutor(setExecutor) {}

CImportConfigFromBPKCommandExecutor::~CImportConfigFromBPKCommandExecutor() = default;

// Both conditions must hold, which is stricter than the import from a named file: a self-update
// whose request is "Staged" passes there and is refused here.
bool CImportConfigFromBPKCommandExecutor::isCommandAllowed() {
    const QString status =
        m_metadataInterface->getString(NS_SETTINGS, report::MEMBER_REQUEST_STATUS);
    const bool allowed = m_metadataInterface->getBool(TOOL_NAMESPACE, kIsSelfUpdate) &&
                         AsciiCase::equal(status, DEPLOY_STATE_NAMES.at(DEPLOY_STATE_INSTALLING));
    if (!allowed) {
        displayMessage(CSettingsFileReader::kNotAllowedText.arg(status), true, true,
                       MessageInformation, 0);
        // the import's own texts stay quiet; that it did nothing, and why,
        // reaches the one who asked for it
        if (!m_autoMode) {
            CGlobal::printToConsole(kNotSelfUpdatingText);
        }
        ORQ_LOG(LogLevel::Info, kNotSelfUpdatingText);
    }
    return allowed;
}

// The first mount point with a packages directory decides the search. If that directory has no
// matching configuration directory, the result is empty and later mount points are not tried.
QString CImportConfigFromBPKCommandExecutor::findSettingsFile(const QStringList& mountPoints) {
    QString packages;
    for (const QString& mountPoint : mountPoints) {
        packages = CISOMounter::packageDirectoryOf(mountPoint);
        if (!packages.isEmpty()) {
            break;
        }
    }
    if (packages.isEmpty()) {
        return QString();
    }
    const QStringList directories =
        // name filters match without regard to case unless told otherwise
        QDir(packages).entryList({kConfigDirectoryPattern}, QDir::Dirs | QDir::NoDotAndDotDot,
                                 QDir::Unsorted);
    if (directories.isEmpty()) {
        return QString();
    }
    // The path is put together without a look at the disk, so it may name a file that does not
    // exist; execute() tests for that.
    return packages + QLatin1Char('/') + directories.first() + QLatin1Char('/') + kSettingsFileName;
}

int CImportConfigFromBPKCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    displayMessage(CSettingsFileReader::kImportingText, true, true, MessageInformation, 0);
    const QString uri =
        m_metadataInterface->getString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE);
    CISOMounter mounter(m_tqsAdapter);
    QStringList mountPoints;
    const int mounted = mounter.mountThroughVirtualMedia(uri, mountPoints, kMediaType);
    // The mounter's code is returned unchanged, the busy code included; the distinction affects
    // the log text alone. Returning here skips the dismount.
    if (mounted != 0) {
        // a failed mount has given the media back already, where it took it
        ORQ_LOG(LogLevel::Error, mounted == kMediaBusy
                                     ? QStringLiteral("Unable to mount BPK because BMX virtual "
                                                      "media is busy")
                                     : QStringLiteral("Unable to mount BPK"));
        return mounted;
    }

    const QString path = findSettingsFile(mountPoints);
    // Zero stands unless a file is applied, so an image without settings shows an error text but
    // does not count as a failed import.
    int result = 0;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        displayMessage(CSettingsFileReader::kMissingFileText.arg(path), true, true, MessageError,
                       0);
    } else {
        result = applySettingsFile(path);
    }

    ORQ_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO\n"));
    // A failed dismount is logged and leaves the result alone, because the settings have been
    // applied or rejected by then.
    if (mounter.dismount(kMediaType) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Dismounting ISO failed\n"));
    }
    return result;
}

// Returns to execute() on both paths, so that the image is dismounted after a read error as well.
int CImportConfigFromBPKCommandExecutor::applySettingsFile(const QString& path) {
    KIntentList records;
    if (!readConfigFile(path, records)) {
        displayMessage(CSettingsFileReader::kReadErrorText.arg(path), true, true, MessageError, 0);
        // a settings file the image carries but nobody could apply is a
        // failed import, not an image without settings
        return 1;
    }
    return CSettingsFileReader::applyRecords(*this, *m_setExecutor, records);
}

// The constant false takes the place where the import from a named file passes its silent flag, so
// the reader is not silenced even when this executor was created silent.
bool CImportConfigFromBPKCommandExecutor::readConfigFile(const QString& path,
                                                         KIntentList& records) const {
    return m_reader.readConfigFile(path, records, false);
}

bool CImportConfigFromBPKCommandExecutor::lookupOptionId(const QString& key, int& id) const {
    return m_reader.lookupOptionId(key, id);
}

bool CImportConfigFromBPKCommandExecutor::isValidOptionValue(int id, QString& value) const {
    return CSettingsFileReader::isValidOptionValue(id, value, false);
}
