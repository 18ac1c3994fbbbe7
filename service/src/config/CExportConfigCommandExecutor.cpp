/*
 * Writes the agent's settings to a file that can be imported again and, when internal state is
 * included, also copies the system inventory to the staging directory. execute drives it: it takes
 * the file name from the first parameter or a default, gathers entries from the metadata interface
 * into one CSettingsFileWriter, then writes the file in one go. The constructor that takes a bare
 * file name builds that parameter itself and is silent. The helpers at the top turn option ids,
 * versions and records into text or numbers. The settings file alone decides the result; trouble
 * with the inventory is just logged.
 */
#include "config/CExportConfigCommandExecutor.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstring>

#include "adapter/documents/CKXToolsSystemInventoryNS.h"
#include "command/CCommand.h"
#include "config/CSettingsFileWriter.h"
#include "constants/Constants.h"
#include "constants/ExportConstants.h"
#include "constants/OptionId.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"
#include "platform/CPlatform.h"
#include "records/ORQDataMembers.h"
#include "records/ORQSettingsDataMembers.h"
#include "report/ReportTexts.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryFile.h"

namespace {

// the settings file and the inventory copy may carry the deploy state and
// the baseline: root's alone, like the vital files
constexpr int kExportedFileMode = 0600;

// the entry UPDATESUBOPERATIONALLOWED exists from this agent version on
constexpr int kSubOperationMajor = 2;
constexpr int kSubOperationMinor = 5;
// agents of this version kept no staging directory setting
const QString kNoStagingDirectoryVersion = QStringLiteral("2.3.5");

const QString& kIsSelfUpdate = report::MEMBER_IS_SELF_UPDATE;
const QString kServiceVersion = QStringLiteral("ServiceVersion");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");

// The key of an option as the file writes it: its name in the option table,
// which the readers look up again.
QString keyText(int optionId) {
    // the one key written in mixed case; readers ignore case
    if (optionId == OptionId::DIRECTDEPLOY) {
        return QStringLiteral("DirectDeploy");
    }
    // Built once, on the first call, by turning the option tables from name-to-id into id-to-name.
    // The internal table goes in second, so where both hold an id, the internal name is the one
    // written. An id that neither holds gives an empty key.
    static const QHash<int, QString> names = [] {
        QHash<QString, int> settable;
        QHash<QString, int> internal;
        CCommand::getOptionId(settable, internal);
        QHash<int, QString> byId;
        for (const QHash<QString, int>* table : {&settable, &internal}) {
            for (auto it = table->constBegin(); it != table->constEnd(); ++it) {
                byId.insert(it.value(), it.key());
            }
        }
        return byId;
    }();
    return names.value(optionId);
}

struct ServiceVersion {
    int major = 0;
    int minor = 0;
    int submajor = 0;
};

// "major.minor.submajor-suffix"; a part that is not a number counts as 0
ServiceVersion splitVersion(const QString& text) {
    const auto number = [](const QString& part) {
        bool ok = false;
        const int value = part.toInt(&ok);
        return ok ? value : 0;
    };
    // Missing parts read as empty and so become 0: "2.6.1-4" gives 2, 6 and 1, "3" gives 3, 0 and
    // 0. The suffix is cut from the third part alone.
    const QStringList parts = text.split(QLatin1Char('.'));
    ServiceVersion version;
    version.major = number(parts.value(0));
    version.minor = number(parts.value(1));
    version.submajor = number(parts.value(2).section(QLatin1Char('-'), 0, 0));
    return version;
}

// The words of the set members of a child record of the settings, in the
// given order; "None" when none is set, empty (an error logged) when the
// record cannot be read.
QString memberWords(const CORQMetadataInterface& state, const QString& recordName,
                    const QList<QPair<QString, QString>>& members) {
    const KSharedPtr record = state.getRecord(NS_SETTINGS, recordName);
    if (record.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to read %1").arg(recordName));
        return QString();
    }
    QStringList words;
    for (const auto& [member, word] : members) {
        bool ok = false;
        // The call sets ok before ok is tested, so a member whose read does not succeed counts as
        // not set.
        if (record->getBool(member, &ok) && ok) {
            words << word;
        }
    }
    return words.isEmpty() ? QStringLiteral("None") : words.join(QLatin1Char(','));
}

// A failed export takes back the folders made for its file: from the
// file's folder up to the first one made, each only while it is empty
// (rmdir takes no link and no folder something was put in meanwhile).
void removeMadeDirectories(const QString& fileName, const QString& firstMade) {
    if (firstMade.isEmpty()) {
        return;
    }
    const QString top = QDir::cleanPath(firstMade);
    QString at = QFileInfo(fileName).absolutePath();
    // The file's folder must be the first one made or lie below it. The added slash keeps siblings
    // out: with /a/new made first, /a/new/x passes and /a/newer does not. Without this test the
    // climb could miss its stopping point and remove empty folders the export did not make.
    if (at != top && !at.startsWith(top + QLatin1Char('/'))) {
        return;
    }
    // For /a/new/x/file with /a/new made first, this removes /a/new/x, then /a/new, and stops; /a
    // is left alone. The climb also ends at the first folder that cannot be removed, since its
    // parents still hold it and are not empty either.
    while (::rmdir(QFile::encodeName(at).constData()) == 0) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("Removed the folder %1 made for the export").arg(PrintableText::of(at)));
        if (at == top) {
            return;
        }
        at = QFileInfo(at).path();
    }
    ORQ_LOG(LogLevel::Warn,
            QStringLiteral("Unable to remove the folder %1 made for the export: %2")
                .arg(PrintableText::of(at), QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool autoMode, bool silent,
                                                           bool backupMode,
                                                           CORQMetadataInterface* metadataInterface,
                                                           const KIntentList& parameters,
                                                           bool fullExport)
    : CCommandExecutor(autoMode, silent, metadataInterface),
      m_backupMode(backupMode),
      m_fullExport(fullExport),
      m_parameters(parameters) {}

// a backup never prints, whatever its caller's quiet flag
CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool autoMode, bool backupMode,
                                                           const QString& fileName,
                                                           CORQMetadataInterface* metadataInterface,
                                                           bool fullExport)
    : CExportConfigCommandExecutor(autoMode, true, backupMode, metadataInterface,
                                   backupParameters(fileName), fullExport) {}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed() {
    return true;
}

// Two names have a place of their own, any other goes to the log directory. backupDirectoryReady
// calls this again and compares the result with the path in use, so one name must keep giving the
// same text.
QString CExportConfigCommandExecutor::backupFilePath(const QString& fileName) {
    if (fileName == BACKUP_CONFIG_FILE) {
        return CPlatform::hostPath(BACKUP_CONFIG_PATH);
    }
    // the deploy writes it and the next start imports it: both name it from
    // the program's directory, wherever the log directory lies
    if (fileName == BACKUP_CONFIG_INSTALLING_FILE) {
        return QDir::cleanPath(CGlobal::applicationDirPath() + QLatin1Char('/') + fileName);
    }
    // an unresolvable log directory still names its own place, never "/"
    QString logDirectory = CGlobal::s_logDir.canonicalPath();
    if (logDirectory.isEmpty()) {
        logDirectory = CGlobal::s_logDir.absolutePath();
    }
    return QDir::cleanPath(logDirectory + QLatin1Char('/') + fileName);
}

bool CExportConfigCommandExecutor::backupDirectoryReady(const QString& path,
                                                        QString* madeDirectory) const {
    // Anything but a backup to that one path passes unchecked. Comparing text is enough because
    // backupParameters got the path from backupFilePath as well.
    if (!m_backupMode || path != backupFilePath(BACKUP_CONFIG_INSTALLING_FILE)) {
        return true;
    }
    // nothing else lays down the folder beside the program's directory: the
    // backup makes it, root's alone, and writes through no link and no
    // folder that others could change
    const QString directory = QFileInfo(path).absolutePath();
    // exists follows links, so a link that points nowhere would look like a missing folder; the
    // second test counts it as present. This must be asked before the folder is made, or it would
    // seem to have been there all along.
    const bool existed = QFileInfo::exists(directory) || QFileInfo(directory).isSymLink();
    const bool ready = CGlobal::makePrivateDirectory(directory);
    // Reported even when ready is false: if the folder was made and a later step failed, execute
    // still has to take it back. A folder that was there before is not reported, so a failed
    // backup does not claim it.
    if (!existed && QFileInfo(directory).isDir()) {
        *madeDirectory = directory;
    }
    return ready;
}

// Builds the one-entry list that fileNameParameter reads, under the same attribute names, so a
// backup and a command with a given file name take the same way through execute.
KIntentList CExportConfigCommandExecutor::backupParameters(const QString& fileName) {
    KSharedPtr parameter = KSharedPtr::create();
    parameter->setString(PARAMETER_NAME_ATTRIBUTE, PARAMETER_FILENAME);
    parameter->setString(PARAMETER_VALUE_ATTRIBUTE, backupFilePath(fileName));
    return {parameter};
}

QString CExportConfigCommandExecutor::getDefaultFileName() {
    return defaultFileName(QDateTime::currentDateTime());
}

// Date and time come from the one moment passed in, so they cannot fall on different sides of
// midnight.
QString CExportConfigCommandExecutor::defaultFileName(const QDateTime& localTime) {
    return CGlobal::applicationDirPath() + QLatin1Char('/') + EXPORT_FILE_STEM + QLatin1Char('_') +
           localTime.toString(EXPORT_FILE_DATE_FORMAT) + QLatin1Char('_') +
           localTime.toString(EXPORT_FILE_TIME_FORMAT) + EXPORT_FILE_SUFFIX;
}

// Only the first parameter is looked at. It must be named PARAMETER_FILENAME and hold a value; a
// null entry, another name or an empty value leads to the default name and not to an error.
QString CExportConfigCommandExecutor::fileNameParameter() const {
    if (!m_parameters.isEmpty() && !m_parameters.first().isNull()) {
        const KSharedPtr& first = m_parameters.first();
        bool nameOk = false;
        bool valueOk = false;
        const QString name = first->getString(PARAMETER_NAME_ATTRIBUTE, &nameOk);
        const QString value = first->getString(PARAMETER_VALUE_ATTRIBUTE, &valueOk);
        if (nameOk && name == PARAMETER_FILENAME && valueOk && !value.isEmpty()) {
            return value;
        }
    }
    return getDefaultFileName();
}

// The first folder already made for the file before this command ran, as the parameters name it.
// Empty means that there is none to take back if the export fails.
QString CExportConfigCommandExecutor::madeDirectoryParameter() const {
    if (m_parameters.isEmpty() || m_parameters.first().isNull()) {
        return QString();
    }
    return m_parameters.first()->getString(PARAMETER_MADE_DIRECTORY_ATTRIBUTE, nullptr);
}

int CExportConfigCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 1;
    }
    // Asked once and kept, because the default name is built from the current time: a second call
    // could name another file than the one written.
    const QString fileName = fileNameParameter();
    const bool selfUpdate = m_metadataInterface->getBool(TOOL_NAMESPACE, kIsSelfUpdate);
    // A full export always carries the internal entries. Otherwise they need a self-update that is
    // not a backup: self-update alone gives true, self-update in backup mode gives false. The same
    // answer decides whether the inventory is exported further down.
    const bool withInternalState = m_fullExport || (selfUpdate && !m_backupMode);

    CSettingsFileWriter writer;
    if (withInternalState) {
        appendInternalEntries(writer, selfUpdate);
    }
    appendPublicEntries(writer);

    int result = 0;
    // Starts as the folder the parameters name; backupDirectoryReady replaces it when it makes one
    // itself. If that check says no, the || stops there and no write is tried. Both failures run
    // the same clean-up.
    QString madeDirectory = madeDirectoryParameter();
    // written beside the old file and renamed over it: a write that fails
    // part-way leaves the old file whole, and no part of a new one
    if (!backupDirectoryReady(fileName, &madeDirectory) ||
        !CGlobal::writeFileAtomically(fileName, writer.fileText().toUtf8(), kExportedFileMode)) {
        displayMessage(QStringLiteral("Failed to export: Unable to create %1 file").arg(fileName),
                       true, true, MessageError, 0);
        removeMadeDirectories(fileName, madeDirectory);
        result = 1;
    } else {
        // every summary line ends with its own line feed
        displayMessage(QStringLiteral("Exporting configuration setting to %1\n").arg(fileName) +
                           writer.summaryText(),
                       false, false, MessageInformation, 0);
        displayMessage(QStringLiteral("Exported to %1 successfully").arg(fileName), true, true,
                       MessageInformation, 0);
    }

    if (withInternalState) {
        // Runs even when the settings file could not be written, and its own failure is only
        // logged: result stays at the 0 or 1 that the settings file gave it.
        ORQ_LOG(LogLevel::Info, QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventory() == 0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Successfully exported system inventory content"));
        } else {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to export system inventory content"));
        }
    }
    return result;
}

void CExportConfigCommandExecutor::appendInternalEntries(CSettingsFileWriter& writer,
                                                         bool selfUpdate) const {
    const CORQMetadataInterface& state = *m_metadataInterface;
    const auto text = [&](int option, const QString& id, const QString& member) {
        writer.appendEntry(keyText(option), state.getString(id, member));
    };
    // Uses the value execute has already read, so the entry agrees with the decision that led
    // here.
    writer.appendEntry(keyText(OptionId::ISSELFUPDATE), CSettingsFileWriter::flagText(selfUpdate));
    text(OptionId::ORQCOMPNAME, TOOL_NAMESPACE, "ORQCompName");
    text(OptionId::SELFUPDATESTATUS, TOOL_NAMESPACE, "SelfUpdateStatus");
    text(OptionId::OPERATIONREQUESTOR, TOOL_NAMESPACE, orqdata::MEMBER_OPERATION_REQUESTOR);
    writer.appendNumberEntry(keyText(OptionId::KXZAMPID),
                             state.getInteger(TOOL_NAMESPACE, QStringLiteral("KXZAMPID")));
    text(OptionId::REQUESTSTATUS, NS_SETTINGS, orqsettings::MEMBER_REQUEST_STATUS);
    text(OptionId::BASELINEVERSION, NS_SETTINGS, "UriBaselineVersion");

    // A URI with a user and password is left out: its masked form cannot be
    // restored, and importing it would replace the working URI. The import
    // then keeps the stored one.
    const QString uri = state.getString(NS_SETTINGS, orqsettings::MEMBER_URI_BASELINE);
    // The masking changes this copy in place, so a difference between the two texts is the sign
    // that credentials were found.
    QString masked = uri;
    CGlobal::maskUriCredentials(masked);
    if (masked != uri) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The baseline URI holds credentials; it is not exported"));
    } else {
        writer.appendEntry(keyText(OptionId::BASELINEURI), uri);
    }

    text(OptionId::INSTALLSTAGEOCCURREDMODE, NS_SETTINGS, "InstallOrStageOccurredViaMode");
    text(OptionId::VERIFY, TOOL_NAMESPACE, orqdata::MEMBER_VERIFY);

    const ServiceVersion version = splitVersion(state.getString(TOOL_NAMESPACE, kServiceVersion));
    ORQ_LOG(LogLevel::Info, QStringLiteral("major = %1 minor=%2 submajor=%3 ")
                                .arg(version.major)
                                .arg(version.minor)
                                .arg(version.submajor));
    // Traced through: 2.6 and 3.0 write the entry, 2.5 and 1.9 do not. Above major 2 the minor no
    // longer matters. A version without readable numbers counts as 0.0 and leaves the entry out.
    // The submajor goes to the log and takes no part in the choice.
    if (version.major > 1 &&
        (version.major != kSubOperationMajor || version.minor > kSubOperationMinor)) {
        text(OptionId::UPDATESUBOPERATIONALLOWED, NS_SETTINGS, "UpdateSubOperationAllowed");
    }
    writer.appendEntry(
        keyText(OptionId::DIRECTDEPLOY),
        CSettingsFileWriter::flagText(state.getBool(NS_SETTINGS, QStringLiteral("DirectDeploy"))));
}

// Runs for every export, with or without internal state. The three small functions differ in how
// they read a value: as text, as a flag turned into text, or as a number. Each takes its key from
// keyText, so the import can look the option up again.
void CExportConfigCommandExecutor::appendPublicEntries(CSettingsFileWriter& writer) const {
    const CORQMetadataInterface& state = *m_metadataInterface;
    const auto text = [&](int option, const QString& id, const QString& member,
                          const QString& label) {
        writer.appendPublicEntry(keyText(option), state.getString(id, member), label);
    };
    const auto flag = [&](int option, const QString& id, const QString& member,
                          const QString& label) {
        writer.appendPublicEntry(keyText(option),
                                 CSettingsFileWriter::flagText(state.getBool(id, member)), label);
    };
    const auto number = [&](int option, const QString& id, const QString& member,
                            const QString& label) {
        writer.appendPublicNumberEntry(keyText(option), state.getInteger(id, member), label);
    };

    writer.appendPublicEntry(keyText(OptionId::FORCE), getForceOptions(),
                             QStringLiteral("ForceOptions"));
    appendRebootOptions(writer);
    // The version is searched as text, so a suffixed 2.3.5-7 also leaves the entry out.
    if (!state.getString(TOOL_NAMESPACE, kServiceVersion)
             .contains(kNoStagingDirectoryVersion, Qt::CaseInsensitive)) {
        text(OptionId::STAGINGDIRECTORY, TOOL_NAMESPACE, "StagingDirectory", "StagingDirectory");
    }
    flag(OptionId::SAVELOGS, NS_SETTINGS, "SaveLogs", "SaveLogs");
    flag(OptionId::TPMBYPASSFLAG, NS_SETTINGS, "TpmByPassFlag", "TpmByPassFlag");
    number(OptionId::POLLINGINTERVALINMINUTES, TOOL_NAMESPACE, orqdata::MEMBER_POLLING_INTERVAL,
           orqdata::MEMBER_POLLING_INTERVAL);
    flag(OptionId::IGNOREWARNINGS, NS_SETTINGS, "IgnoreWarnings", "IgnoreWarnings");
    writer.appendPublicEntry(keyText(OptionId::OPTIONALCOMPONENTS), getOptionalComponents(),
                             QStringLiteral("OptionalComponents"));
    text(OptionId::MODE, TOOL_NAMESPACE, orqdata::MEMBER_MODE, orqdata::MEMBER_MODE);
    number(OptionId::STAGERETRYCOUNT, NS_SETTINGS, "StageRetryCount", "StageRetryCount");
    flag(OptionId::ENABLEBMXQUEUEDUPDATES, NS_SETTINGS, "EnableBMXQueuedUpdates",
         "EnableBMXQueuedUpdates");
    flag(OptionId::REBOOTALLOWED, NS_SETTINGS, "RebootAllowed", "RebootAllowed");
}

void CExportConfigCommandExecutor::appendRebootOptions(CSettingsFileWriter& writer) const {
    const KSharedPtr options =
        m_metadataInterface->getRecord(NS_SETTINGS, QStringLiteral("RebootOptions"));
    // Without the record all three reboot entries are left out, so the file does not give made-up
    // empty or zero values for them; the rest of the export goes on.
    if (options.isNull()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    writer.appendPublicEntry(keyText(OptionId::ACTION),
                             options->getString(QStringLiteral("Action"), nullptr),
                             QStringLiteral("RebootAction"));
    // a message the controller wrote may hold what the import refuses: the
    // file stays one that imports whole
    const QString message = options->getString(QStringLiteral("RebootMessage"), nullptr);
    // Only the message is dropped; the action above and the delay below are still written.
    if (PrintableText::holdsControl(message)) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("The value of %1 holds a control character; it is not exported")
                    .arg(keyText(OptionId::REBOOTMESSAGE)));
    } else {
        writer.appendPublicEntry(keyText(OptionId::REBOOTMESSAGE), message,
                                 QStringLiteral("RebootMessage"));
    }
    writer.appendPublicNumberEntry(keyText(OptionId::REBOOTDELAY),
                                   options->getInt(QStringLiteral("DelaySeconds"), nullptr),
                                   QStringLiteral("RebootDelay"));
}

// The order here is the order in the file: Rewrite and FirmwareOnly together give
// "REWRITE,FIRMWARE". Two of the written words differ from the member names, so both halves of a
// pair must be kept in step with their own side.
QString CExportConfigCommandExecutor::getForceOptions() const {
    return memberWords(*m_metadataInterface, QStringLiteral("InstallationOptions"),
                       {{QStringLiteral("Rewrite"), QStringLiteral("REWRITE")},
                        {QStringLiteral("Downgrade"), QStringLiteral("DOWNGRADE")},
                        {QStringLiteral("FirmwareOnly"), QStringLiteral("FIRMWARE")},
                        {QStringLiteral("SoftwareOnly"), QStringLiteral("SOFTWARE")}});
}

// With VBX and WBEM set this gives "VBX,WBEM", with nothing set "None". Empty text means the
// record could not be read, so the two cases stay distinct.
QString CExportConfigCommandExecutor::getOptionalComponents() const {
    return memberWords(*m_metadataInterface, QStringLiteral("OptionalComponents"),
                       {{QStringLiteral("VBX"), QStringLiteral("VBX")},
                        {QStringLiteral("SNMP"), QStringLiteral("SNMP")},
                        {QStringLiteral("WBEM"), QStringLiteral("WBEM")}});
}

int CExportConfigCommandExecutor::exportSystemInventory() const {
    CKXToolsSystemInventoryNS document;
    // an inventory without a usable local record is exported as it stands:
    // empty
    if (m_metadataInterface->getLocalSystemInventory(document) != 0) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The local system inventory holds no components"));
    }
    // Has to come before toJson, or these two attributes of the document would end up in the
    // exported text.
    document.removeAttribute(QStringLiteral("Type"));
    document.removeAttribute(QStringLiteral("@odata.type"));
    const QString json = CKIntent::toJson(&document);

    const QString directory = m_metadataInterface->getString(TOOL_NAMESPACE, kStagingDirectory);
    // written only in a directory the policy admits now (a refusal is
    // logged there with its reason), through a descriptor of it
    switch (CStagingDirectoryFile::write(directory, EXPORTED_INVENTORY_FILE, json.toUtf8())) {
        // There is no default branch: an outcome added later would leave the switch and reach the
        // error at the end, so it counts as a failure until it gets its own case.
        case CStagingDirectoryFile::Outcome::Done:
            return 0;
        case CStagingDirectoryFile::Outcome::NoDirectory:
        case CStagingDirectoryFile::Outcome::Refused:
            ORQ_LOG(LogLevel::Error, QStringLiteral("Staging Directory %1 does not exists; system "
                                                    "inventory export failed")
                                         .arg(CPlainFileName::printable(directory)));
            return 1;
        case CStagingDirectoryFile::Outcome::NoFile:
        case CStagingDirectoryFile::Outcome::Failed:
            break;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Could not write to %1; system inventory export failed")
                                 .arg(directory + QLatin1Char('/') + EXPORTED_INVENTORY_FILE));
    return 1;
}
