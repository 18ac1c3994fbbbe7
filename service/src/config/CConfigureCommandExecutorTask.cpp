// The run of one configuration task: its script fetched from the
// controller's blob store in chunks, joined, checked against its detached
// signature and run; the exit code gives the task's result word.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>

#include "adapter/CTQSAdapter.h"
#include "config/CConfigureCommandExecutor.h"
#include "config/CConfigureSigners.h"
#include "config/ConfigureTaskFields.h"
#include "constants/BaseConstants.h"
#include "constants/ConfigureConstants.h"
#include "constants/Constants.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryFile.h"
#include "sync/CStagingDirectoryPolicy.h"

using namespace ConfigureTaskFields;

namespace {

// the work directory's entry under the staging directory
const QString kWorkEntry = QStringLiteral("configure");
// every chunk is read from this namespace, whatever namespace was listed
const QString kChunkNamespace = QStringLiteral("tmp");
const QString kCatProgram = QStringLiteral("cat");
const QString kGpgProgram = QStringLiteral("gpg");
const QString kPythonProgram = QStringLiteral("python");
// Used twice in verifySignature, as a file pattern and as an exact ending.
const QString kKeyEnding = QStringLiteral(".pub");
const QString kSignatureEnding = QStringLiteral(".sig");
// the run's own key ring in the work directory, gone when the check ends
const QString kKeyringPattern = QStringLiteral("gnupg-XXXXXX");
// gpg's status lines of the verification, apart from its messages, in the
// key ring's directory
const QString kStatusFileName = QStringLiteral("status");
// a STORAGE script's second way of saying it succeeded
constexpr int kStorageSuccessCode = 16;

// These words go into the task as its message id, and the controller's side sees them as they
// stand here, so changing one changes what is reported.
const QString kInvalidScript = QStringLiteral("InvalidConfigureScript");
const QString kReadFailed = QStringLiteral("ScriptReadFromBlobFailed");
const QString kSignatureFailed = QStringLiteral("SignatureValidationFailed");
const QString kUnableToRun = QStringLiteral("UnableToRunScript");
const QString kTaskSuccess = QStringLiteral("Success");
const QString kIncorrectExitCode = QStringLiteral("IncorrectExitCodeForConfigure");

struct ExitWord {
    int code;
    const char* word;
};

// 0 has no row, because scriptResultWord answers it before the table is searched.
constexpr ExitWord kBiosExitWords[] = {
    {1, "BiosSettingFailLoadSettingsBlob"}, {2, "BiosSettingFailLoadCurrentSettings"},
    {3, "BiosSettingFailApplySettings"},    {4, "BiosSettingFailValidateSettings"},
    {101, "BiosSettingInternalError"},      {201, "BiosWriteResultToBlobFailed"},
};

// The codes have gaps: 12, for example, has no row and gives "IncorrectExitCodeForConfigure". 16
// has none either, since it counts as success for this type.
constexpr ExitWord kStorageExitWords[] = {
    {1, "LssStorageSettingFailLoadSettingsBlob"},
    {2, "LssFailEstablishInitialState"},
    {3, "LssFailEstablishReadControllerNode"},
    {4, "LssMismatchConfigurationsNotSupportedEncryption"},
    {5, "LssReinitializeControllerFailed"},
    {6, "LssInternalError"},
    {7, "LssMultipleLogicalDrives"},
    {8, "LssMismatchGuid"},
    {9, "LssMismatchConfigurationsNotSupported"},
    {10, "LssLogicalDriveAddFailed"},
    {11, "LssSetPriorityNoneFailed"},
    {13, "LssInternalErrorDuringExecution"},
    {14, "LssWriteResultToBlobFailed"},
    {15, "LssMismatchConfigurationsNotSupportedVarnDrivetype"},
    {111, "LssSetPriorityPrimaryFailed"},
    {170, "LssNoLogicalDriveResent"},
    {171, "LssOrvikMismatchGuid"},
    {173, "LssUnableDeleteLogicalDrive"},
};

QString stagingDirectory() {
    return CGlobal::s_logDir.filePath(STAGING_DIRECTORY_NAME);
}

// The closing slash is part of the contract: the callers append file names directly to this path.
QString workDirectory() {
    return stagingDirectory() + QLatin1Char('/') + kWorkEntry + QLatin1Char('/');
}

// the exit status logged as a shell command's is; -1 when the program did
// not start or did not end by itself
int logExit(CGlobal::ProcessEnd end, int exitCode) {
    // The exit code counts only when the program ended by itself. One that was killed gives -1
    // even if exitCode holds 0, so it cannot pass for a success.
    const int status = end == CGlobal::ProcessEnd::Exited ? exitCode : -1;
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("System command completed with return code (%1)").arg(status));
    ORQ_LOG(LogLevel::Info, QStringLiteral("The operation return code is : (%1)").arg(status));
    return status;
}

// gpg without a shell and without a time limit, on the run's own key ring
int runGpg(const QString& home, const QStringList& arguments) {
    QByteArray output;
    int exitCode = -1;
    // The common options come before the caller's command, where gpg expects them. --batch rules
    // out questions to a user, and --no-autostart keeps gpg from starting its agent, which could
    // otherwise outlive the temporary key ring.
    const CGlobal::ProcessEnd end = CGlobal::runProcessMerged(
        QString(), kGpgProgram,
        QStringList{QStringLiteral("--homedir"), home, QStringLiteral("--batch"),
                    QStringLiteral("--no-autostart")} +
            arguments,
        output, exitCode, -1);
    if (!output.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QString::fromLocal8Bit(output));
    }
    return logExit(end, exitCode);
}

}  // namespace

QString CConfigureCommandExecutor::exitCodeName(int exitCode, const QString& type) {
    // Only BIOS has to match; any other type, even an unknown one, is looked up in the storage
    // table.
    const bool bios = AsciiCase::equal(type, kBiosType);
    const ExitWord* begin = bios ? std::begin(kBiosExitWords) : std::begin(kStorageExitWords);
    const ExitWord* end = bios ? std::end(kBiosExitWords) : std::end(kStorageExitWords);
    const ExitWord* found =
        std::find_if(begin, end, [exitCode](const ExitWord& row) { return row.code == exitCode; });
    return found == end ? kIncorrectExitCode : QString::fromLatin1(found->word);
}

// Success is settled before the tables are searched. 16 gives "Success" for a STORAGE task but
// "IncorrectExitCodeForConfigure" for a BIOS task, whose table has no such row.
QString CConfigureCommandExecutor::scriptResultWord(int exitCode, const QString& type) {
    if (exitCode == 0 ||
        (AsciiCase::equal(type, kStorageType) && exitCode == kStorageSuccessCode)) {
        return kTaskSuccess;
    }
    return exitCodeName(exitCode, type);
}

// The listing is searched as text and not parsed. Both patterns must keep the key in their first
// capture group, as that group alone is taken; a key listed twice is returned twice.
QStringList CConfigureCommandExecutor::chunkKeys(const QString& listing, const QString& type) {
    const QRegularExpression pattern(
        AsciiCase::equal(type, kStorageType) ? LOCAL_STORAGE_ACTUATOR_REGEX : BIOS_ACTUATOR_REGEX);
    QStringList keys;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(listing);
    while (matches.hasNext()) {
        keys << matches.next().captured(1);
    }
    return keys;
}

// Runs in a fixed order: empty the work directory, list and fetch the chunks, join them, check the
// signature, run the script. Each step works on what the one before left in the directory. From
// the program name check on, each failure writes its own word and the failed state into the task
// before returning.
int CConfigureCommandExecutor::runConfigureTask(const KSharedPtr& properties, int index) {
    const KSharedPtr baseline =
        properties.isNull() ? KSharedPtr() : properties->getChild(kBaselineSettings, nullptr);
    if (baseline.isNull()) {
        return 1;
    }
    const QString name = baseline->getString(kProgramName, nullptr);
    // A name without a slash has no namespace part in front of the program and is refused before
    // anything is fetched.
    if (!name.contains(QLatin1Char('/'))) {
        displayMessage(kInvalidScript, true, true, MessageInformation, 0);
        updateTaskResult(index, kInvalidScript, kStateFailed);
        return 1;
    }
    // Empty parts are kept, so a leading slash counts: "/tmp/x.py" gives "", "tmp" and "x.py",
    // three parts, while "tmp/x.py" gives only two.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    const QString type = baseline->getString(kType, nullptr);
    const QString directory = workDirectory();
    // the work directory lies in the default staging directory, made there
    // only through the staging-directory policy; it starts empty, so that
    // nothing an earlier run left is joined, checked or run
    if (!CStagingDirectoryPolicy::admit(stagingDirectory(), CStagingDirectoryPolicy::Use::Create) ||
        CStagingDirectoryFile::emptySubdirectory(stagingDirectory(), kWorkEntry) !=
            CStagingDirectoryFile::Outcome::Done) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The work directory %1 could not be emptied").arg(directory));
        displayMessage(kReadFailed, true, true, MessageInformation, 0);
        updateTaskResult(index, kReadFailed, kStateFailed);
        return 1;
    }

    QString listing;
    // The part before the last is the namespace to list. With two parts nothing is listed, no
    // chunk is found, and the task ends with "ScriptReadFromBlobFailed".
    if (parts.size() >= 3) {
        BlobCommand list;
        list.operation = BlobOperation::List;
        list.nameSpace = parts.at(parts.size() - 2);
        QByteArray response;
        // The result is not looked at: a response without matching keys leaves the chunk list
        // empty, which joinChunks reports as a failure.
        m_tqsAdapter->performBlobCommand(list, response);
        // Text ends at the first NUL byte; whatever follows it in the response is left out of the
        // search.
        const int nul = response.indexOf('\0');
        listing = QString::fromUtf8(nul < 0 ? response : response.left(nul));
    }

    const bool storage = AsciiCase::equal(type, kStorageType);
    QStringList keys = chunkKeys(listing, type);
    // the join writes the program's name: a blob of that name is no chunk of
    // it (a single key is the program itself, kept as it came)
    if (keys.size() > 1) {
        // Left in, that blob would be both an input and the output file of the same join.
        keys.removeAll(storage ? LOCAL_STORAGE_ACTUATOR_NAME : BIOS_ACTUATOR_NAME);
    }
    QStringList chunks;
    bool allRead = true;
    // Stops at the first chunk that cannot be read, because a program joined from part of its
    // chunks must not go any further.
    for (const QString& key : keys) {
        const QString chunk = copyFromBlob(key, directory);
        if (chunk.isEmpty()) {
            allRead = false;
            break;
        }
        chunks << chunk;
    }
    // Any type but STORAGE is joined under the BIOS name, matching the choice made in chunkKeys.
    // An empty key list gets this far with allRead still true and is turned down by joinChunks.
    if (!allRead || joinChunks(storage ? kStorageType : kBiosType, directory, chunks) == 1) {
        displayMessage(kReadFailed, true, true, MessageInformation, 0);
        updateTaskResult(index, kReadFailed, kStateFailed);
        return 1;
    }

    // The name to run comes from the task, while a joined file gets the fixed name of its type.
    // The two must agree, or verifySignature does not find the file.
    const QString script = parts.last();
    // Must stay after the join and before the run: the signature covers the whole program, and the
    // path checked here is the path python gets.
    if (verifySignature(directory, script) != 0) {
        updateTaskResult(index, kSignatureFailed, kStateFailed);
        displayMessage(kSignatureFailed, true, true, MessageInformation, 0);
        return 1;
    }

    const QStringList arguments{directory + script};
    ORQ_LOG(LogLevel::Info, QStringLiteral("Running command %1 %2")
                                .arg(kPythonProgram, arguments.join(QLatin1Char(' '))));
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
    // False means that no usable exit code came back, so the result tables are not consulted. A
    // script that ended with an error code passes this point and gets its word below.
    if (!CGlobal::runProcessWithTimeout(directory, kPythonProgram, arguments, output, errors,
                                        exitCode, kScriptWaitMs)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Unable to run configure script"));
        updateTaskResult(index, kUnableToRun, kStateFailed);
        return 1;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    const QString word = scriptResultWord(exitCode, type);
    // Comparing the word covers both ways to succeed. 16 from a STORAGE script gives "Success",
    // the activated state and 0; 3 from a BIOS script gives "BiosSettingFailApplySettings", the
    // failed state and 1.
    const bool succeeded = word == kTaskSuccess;
    updateTaskResult(index, word, succeeded ? kStateActivated : kStateFailed);
    return succeeded ? 0 : 1;
}

QString CConfigureCommandExecutor::copyFromBlob(const QString& key, const QString& directory) {
    // An empty key would make the target path the directory itself.
    if (key.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    BlobCommand read;
    read.operation = BlobOperation::Read;
    read.key = key;
    read.nameSpace = kChunkNamespace;
    // The chunk keeps its key as its file name. When it is the only one, that name is also the one
    // the script is looked up by.
    read.file = directory + key;
    QByteArray response;
    // a chunk that did not arrive must not be stood in for by anything else
    const int result = m_tqsAdapter->performBlobCommand(read, response);
    struct stat info;
    // The adapter's result alone is not trusted; the file must be there as well. lstat does not
    // follow a symbolic link, so a link in the chunk's place fails the regular-file test.
    if (result != 0 || ::lstat(QFile::encodeName(read.file).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Copying of file %1 from Blob failed").arg(key));
        return QString();
    }
    return read.file;
}

// Leaves the program in the directory under the name the signature check expects. The inputs are
// full paths in one directory, so sorting them compares the keys.
int CConfigureCommandExecutor::joinChunks(const QString& type, const QString& directory,
                                          const QStringList& chunks) {
    const QString output =
        AsciiCase::equal(type, kStorageType) ? LOCAL_STORAGE_ACTUATOR_NAME : BIOS_ACTUATOR_NAME;
    if (chunks.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
        return 1;
    }
    // A single chunk is not renamed or copied, so its key must already be the program's name.
    if (chunks.size() == 1) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Aggregation of files not needed. Only a single file present"));
        return 0;
    }
    // as text, so chunk 10 comes between 1 and 2, as the manager cut them
    QStringList sorted = chunks;
    // Keys ending in 1, 2 and 10 are joined as 1, 10, 2; sorting by number would put the pieces
    // together in the wrong order.
    std::sort(sorted.begin(), sorted.end());
    // Only for the error message below. The program itself gets its arguments as a list, without a
    // shell.
    const QString command =
        QStringLiteral("%1  %2 > %3")
            .arg(kCatProgram, sorted.join(QLatin1Char(' ')), directory + output);
    int exitCode = -1;
    const CGlobal::ProcessEnd end =
        CGlobal::runProcessToFile(directory, kCatProgram, sorted, directory + output, exitCode, -1);
    // A cat that was killed halfway is logged as -1 and fails here, so its partial output is not
    // taken for the program.
    if (logExit(end, exitCode) == 0) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Aggregation of files done. File created in staging directory"));
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Aggregation of chunks failed for %1. Command used is "
                                            "%2. Configure operation will fail")
                                 .arg(output, command));
    return 1;
}

// Goes from cheap checks to costly ones, and each failure returns 1. The end needs two agreeing
// answers: gpg's exit status and the judgement of its status lines against the host's signers.
int CConfigureCommandExecutor::verifySignature(const QString& directory, const QString& name) {
    if (!QFileInfo::exists(directory + name)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The location does not have any public key files "
                                                "or unable to read the location"));
        return 1;
    }
    // the keys come with the program: only a signer this host lists counts
    QStringList signers;
    // Without the host's list there is nobody to vouch for the program, so the check ends before
    // gpg is started.
    if (!CConfigureSigners::load(signers)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The GPG verification of the file %1 failed").arg(name));
        return 1;
    }
    // File names are appended directly, so the folder's path has to end with a slash.
    const QString folder = signatureFolder();
    const QStringList keyNames =
        QDir(folder).entryList(QStringList{QLatin1Char('*') + kKeyEnding}, QDir::Files, QDir::Name);
    QStringList keys;
    for (const QString& key : keyNames) {
        // QDir matches name patterns without regard to case by default, so "KEY.PUB" gets through
        // the filter above and is dropped here.
        if (key.endsWith(kKeyEnding, Qt::CaseSensitive)) {
            keys << folder + key;
        }
    }
    // keys of earlier runs must not vouch for this one's program: a key ring
    // of this check only, never the user's own
    QTemporaryDir keyring(directory + kKeyringPattern);
    ORQ_LOG(LogLevel::Info, QStringLiteral("%1 --import %2*.pub").arg(kGpgProgram, folder));
    // The order of the tests matters: gpg --import without file names would read standard input,
    // so it is not started when there are no keys or no key ring directory.
    if (keys.isEmpty() || !keyring.isValid() ||
        runGpg(keyring.path(), QStringList{QStringLiteral("--import")} + keys) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to import any public key files or unable "
                                                "to read the location"));
        return 1;
    }
    // For "x.py" this is "x.py.sig" in the signature folder. It does not come with the chunks, so
    // it must have been put there before this phase runs.
    const QString signature = folder + name + kSignatureEnding;
    const QString statusFile = keyring.filePath(kStatusFileName);
    ORQ_LOG(LogLevel::Info, QStringLiteral("%1 --verify --ignore-time-conflict %2 %3")
                                .arg(kGpgProgram, signature, directory + name));
    // --status-file separates the machine-readable lines from the messages that runGpg logs.
    // --ignore-time-conflict turns implausible key and signature times into warnings, so a host
    // whose clock is behind can still verify.
    const int verified =
        runGpg(keyring.path(),
               QStringList{QStringLiteral("--status-file"), statusFile, QStringLiteral("--verify"),
                           QStringLiteral("--ignore-time-conflict"), signature, directory + name});
    QByteArray status;
    QString reason;
    // The read is limited in size, and a failure is logged without returning, which leaves the
    // decision to the judgement below.
    if (!CGlobal::readRegularFile(statusFile, CConfigureSigners::kStatusMaxBytes, status,
                                  &reason)) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("The status of the GPG verification could not be read: %1").arg(reason));
    }
    const CConfigureSigners::Verdict verdict = CConfigureSigners::judge(status, signers);
    // These signers are only logged, with their names made printable first; the decision rests on
    // verdict.trusted.
    for (const QString& signer : verdict.untrusted) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The file %1 is signed by %2, who is not a trusted signer")
                    .arg(CPlainFileName::printable(name), CPlainFileName::printable(signer)));
    }
    if (!verdict.refusal.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("GPG reports %1 for the file %2")
                                     .arg(verdict.refusal, CPlainFileName::printable(name)));
    }
    // An exit status of 0 only says that an imported key made the signature, and the imported keys
    // were delivered with the signature files. The signer must therefore also be on the host's own
    // list.
    if (verified == 0 && verdict.trusted) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Verification of the file %1 completed "
                                               "successfully. Proceeding to configure the device.")
                                    .arg(name));
        return 0;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("The GPG verification of the file %1 failed").arg(name));
    return 1;
}
