/*
 * Decides whether staged components, single packages and the update manager's files count as
 * verified. The staged check compares ZPEXE files with a signed SHA-512 list, then lets rpm judge
 * the packages and sends those that rpm or the signer check did not clear to that same list. The
 * manager's files go down one of three routes, chosen by which hash file is present. The helpers
 * of the staged check and of the per-version route read the member stagingDirectory, so it has to
 * be set before they run. The single-package checks take a path and do not need it.
 */
#include "update/CSecurityUtilityLinux.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "constants/MessageCode.h"
#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "sync/CPlainFileName.h"
#include "sync/CStagingDirectoryPolicy.h"
#include "update/CRpmOutput.h"
#include "update/CSha512.h"

namespace {

// sha512sum names standard input so in its listing of a digest
const QByteArray kStandardInputName = "  -";

// The name has to be relative: QDir::filePath gives an absolute name back unchanged, without the
// directory. Nothing here checks that the file exists.
QString inDirectory(const QString& directory, const QString& name) {
    return QDir(directory).filePath(name);
}

// how long a single-package query may take to end
const int kRpmQueryWaitMs = 300000;
// the runs of the staged-components check wait for rpm to end
const int kNoTimeLimit = -1;

// The list's signature, checked against the agent's own certificate: a file
// of that name in the staging directory is never looked at.
bool listSignatureVerified(const QString& directory, const QString& list, const QString& signature,
                           const QString& certificate, bool newerCertificate) {
    return CGlobal::verifySignatureFile(inDirectory(directory, list),
                                        inDirectory(directory, signature),
                                        CGlobal::dataFilePath(certificate), newerCertificate);
}

}  // namespace

// ZPEXE files have no rpm signature to fall back on, so the list alone decides about them, and one
// that fails ends the check before rpm is started. With no ZPEXE staged the list is not consulted
// at this point.
int CSecurityUtilityLinux::verifyStagedComponents(const QString& directory) {
    const QStringList zpexes =
        plainFiles(directory, {QStringLiteral("*.ZPEXE"), QStringLiteral("*.zpexe")});
    // Has to come before the two verify calls below, which take no directory and read this member
    // instead.
    stagingDirectory = directory;
    // the list is read where it lies; the working directory stays the caller's
    if (!QFileInfo::exists(inDirectory(directory, UNSIGNED_COMPONENTS_LIST))) {
        // A missing list is only logged, since it may not be needed: with no ZPEXE staged and
        // every package cleared by rpm and verifySigner, the check still gives 0.
        ORQ_LOG(LogLevel::Error, QStringLiteral("The SHA512 file=[%1] could not be copied to the "
                                                "stagingDirectory=[%2]. Verification will fail.")
                                     .arg(UNSIGNED_COMPONENTS_LIST, directory));
    }
    if (!zpexes.isEmpty() && verifyUnsignedComponents(zpexes) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("SHA512SUM verification of ZPEXEs has failed."));
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("SHA512SUM verification of ZPEXEs has succeeded. "
                                           "Proceeding to RPM verification."));
    if (verifyRpmComponents() != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

// Packages pass in two rounds. With a.rpm, b.rpm and c.rpm staged, if rpm accepts a and b but the
// signer of b is not verified, only a is done; b and c go on to the checksum list, and the result
// is 0 only if both match there.
int CSecurityUtilityLinux::verifyRpmComponents() {
    const QStringList packages =
        plainFiles(stagingDirectory, {QStringLiteral("*.RPM"), QStringLiteral("*.rpm")});
    const QDir staging(stagingDirectory);
    QString keyDirectory = staging.absoluteFilePath(STAGING_KEY_DIRECTORY);
    QDir installRoot(CPlatform::hostPath(INSTALL_ROOT_PATH));
    if (CGlobal::createAbsolutePath(installRoot, keyDirectory)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The Keys path is created. Public Keys will be "
                                               "stored at [%1]")
                                    .arg(keyDirectory));
    }
    bool knownKeyPresent = false;
    // A failed import does not end the check. verifySigner reads the imported keys itself and
    // refuses a package when there are none, and the checksum list can still clear that package.
    if (importKnownKeys(&knownKeyPresent) != 0) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The import of the public keys has failed."));
    } else {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The import of the public keys is successful."));
    }
    // Stands after the import on purpose of order: the keys are imported even when no package is
    // staged.
    if (packages.isEmpty()) {
        return 0;
    }
    // A name holding a line end would print lines of its own into rpm's
    // answer, verdicts of other packages among them: such a package is left
    // to the list.
    QStringList paths;
    for (const QString& name : packages) {
        const QString path = staging.absoluteFilePath(name);
        if (CRpmOutput::canShareRun(path)) {
            paths.append(path);
        }
    }
    // Holds file names, not paths, because the checksum list is compared by name. It starts with
    // every package, those kept out of the shared run included, and a name leaves it only after
    // both rpm and verifySigner have accepted the package.
    QStringList left = packages;
    QByteArray output;
    int exitCode = 0;
    // the exit status is not consulted: the verdict lines are the answer
    if (!paths.isEmpty() &&
        !runRpmToEnd(QString(), QStringList{RPM_OPT_CHECKSIG} + paths, output, exitCode)) {
        ORQ_LOG(
            LogLevel::Error,
            QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
        // Part of an answer may have arrived before the run failed. Dropping it means no package
        // is accepted from it and all of them go to the list.
        output.clear();
    }
    for (const QString& path :
         CRpmOutput::acceptedPackages(QString::fromLocal8Bit(output), paths)) {
        const QString name = QFileInfo(path).fileName();
        ORQ_LOG(LogLevel::Info, QStringLiteral("Checksig verification of %1 has been completed "
                                               "successfully. Proceeding to Signer "
                                               "verification.")
                                    .arg(name));
        // An accepted verdict may rest on digests alone, so it does not settle who signed the
        // package. An unsigned package is stopped here because its information names no key id.
        if (verifySigner(path) != 0) {
            ORQ_LOG(LogLevel::Warn,
                    QStringLiteral("Signer could not be verified for %1").arg(name));
        } else {
            left.removeAll(name);
        }
    }
    if (left.isEmpty()) {
        return 0;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("%1 components could not be verified through "
                                           "signature; verifying them using checksum")
                                .arg(left.size()));
    return verifyUnsignedComponents(left);
}

// Ties the key named in the package to a key that is both installed in rpm and known as imported.
// For a field ending in "Key ID 0123456789abcdef" the short id is "89abcdef"; the rpm -qa line
// holding it, such as "gpg-pubkey-89abcdef-5e3006fb", must then equal an entry of
// readImportedKeys. This does not check the signature itself, so callers run checksig first.
int CSecurityUtilityLinux::verifySigner(const QString& packagePath) {
    const QString name = QFileInfo(packagePath).fileName();
    const QStringList arguments{RPM_OPT_QUERY_PACKAGE_INFO, packagePath};
    QByteArray output;
    int exitCode = 0;
    // A run that failed, a missing field and a repeated field all end up as an empty string, so
    // the one test below covers the three.
    const QString signature = runRpmToEnd(QString(), arguments, output, exitCode)
                                  ? CRpmOutput::signatureField(QString::fromLocal8Bit(output))
                                  : QString();
    if (signature.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The command=[%1] did not run properly. The "
                               "signer verification for component [%2] might "
                               "fail.")
                    .arg(rpmCommand(arguments) + QLatin1Char(' ') + GREP_SIGNATURE, name));
        return 1;
    }
    // A field without a key id, such as the "(none)" of an unsigned package, is an ordinary
    // outcome and gives 1 without an error in the log.
    if (!signature.contains(RPM_KEY_ID_TEXT, Qt::CaseInsensitive)) {
        return 1;
    }
    // The last eight digits are taken because rpm names an installed public key by its short id. A
    // field that ends in a blank has an empty last piece and is refused just below.
    const QString shortKeyId = CRpmOutput::keyIdOf(signature).right(8);
    if (shortKeyId.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to determine Signer Information for "
                                                "component [%1]. Could not parse KEY ID.")
                                     .arg(name));
        return 1;
    }
    QString installed;
    if (!installedPackagesHolding(shortKeyId, installed)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The command [%1] did not run correctly. The signer verification "
                               "for component [%2] might fail.")
                    .arg(installedPackagesCommand(shortKeyId), name));
        return 1;
    }
    const QStringList imported = readImportedKeys();
    if (imported.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("GPG key imported list was empty. Verification failed for [%1]")
                    .arg(name));
        return 1;
    }
    // This compares whole strings. If two installed packages hold the short id, their lines arrive
    // joined by a blank and equal neither single name.
    if (imported.contains(installed)) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Signer information for the component=[%1] verified.").arg(name));
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Signer information for the component=[%1] not "
                                            "available in the list of verified KDX public keys. "
                                            "Verification failed.")
                                 .arg(name));
    return 1;
}

// Stricter than the staged check: the verdict must report a signature, the signer must be
// verified, and no checksum list can make up for either.
int CSecurityUtilityLinux::verifyPackageSignature(const QString& packagePath) {
    // rpm prints the path as it was given, and signatureAccepted compares that text exactly, so
    // the same absolute path has to serve for the call and for the comparison.
    const QString path = QFileInfo(packagePath).absoluteFilePath();
    const QStringList arguments{RPM_OPT_CHECKSIG, path};
    QString output;
    if (!runRpmQuery(arguments, output, nullptr)) {
        return 1;
    }
    // The answer holds standard output and error merged. Folding line ends and runs of blanks
    // gives the pattern one line to match, and the log one line to show.
    output = output.simplified();
    ORQ_LOG(LogLevel::Debug, QStringLiteral("rpm query output : [%1]").arg(output));
    // "digests OK" is what an unsigned package gets: the agent's own code
    // runs as root, so its signature must be proven and its signer imported
    if (!CRpmOutput::signatureAccepted(output, path)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                    .arg(packagePath, output));
        return 1;
    }
    return verifySigner(path);
}

// Compares the key id in the package's information with the built-in KNOWN_SIGNING_KEYS. Neither
// the signature nor the keys installed in rpm are examined here; verifyPackageSignature covers
// those.
int CSecurityUtilityLinux::checkSignerKey(const QString& packagePath) {
    ORQ_LOG(LogLevel::Debug, QStringLiteral("Checking the component for known key"));
    const QStringList arguments{RPM_OPT_QUERY_PACKAGE_INFO,
                                QFileInfo(packagePath).absoluteFilePath()};
    QString output;
    if (!runRpmQuery(arguments, output, nullptr)) {
        return 1;
    }
    const QString signature = CRpmOutput::signatureField(output);
    for (const CSigningKey& key : KNOWN_SIGNING_KEYS) {
        // The eight characters skipped are the first half of a 16-digit key id, so key.id is
        // compared from the ninth on: "Key ID 0123456789abcdef" fits an id of "89abcdef". Letter
        // case counts.
        const QRegularExpression knownKeyId(QStringLiteral("Key ID [a-zA-Z0-9]{8}") + key.id);
        if (!signature.isEmpty() && knownKeyId.match(signature).hasMatch()) {
            return 0;
        }
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]")
                                 .arg(packagePath, output.simplified()));
    return 1;
}

// Gives bare names, sorted without regard to case, and no directories. A file that fits several
// patterns is listed once, so callers may pass both spellings of a suffix.
QStringList CSecurityUtilityLinux::plainFiles(const QString& directory,
                                              const QStringList& patterns) {
    return QDir(directory).entryList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// Text for the log only, with secrets masked. The process itself is started from the unmasked
// argument list, so this string must not be used to run anything.
QString CSecurityUtilityLinux::rpmCommand(const QStringList& arguments) {
    return CGlobal::maskSecrets(QStringList{RPM_COMMAND} + arguments);
}

// Waits for rpm without a limit, as a run over many large packages can take long. Standard error
// is kept apart from output and dropped, so warnings cannot mix with the lines being parsed. The
// callers here judge the output and leave exitCode unread.
bool CSecurityUtilityLinux::runRpmToEnd(const QString& workingDir, const QStringList& arguments,
                                        QByteArray& output, int& exitCode) {
    QByteArray errors;
    return CGlobal::runProcessWithTimeout(workingDir, RPM_COMMAND, arguments, output, errors,
                                          exitCode, kNoTimeLimit);
}

// True means that rpm ended by itself, not that it succeeded: a non-zero status also gives true
// and is passed on only when exitCode is not null. In the other cases output keeps its old value.
// Standard error is merged in, which lets callers log rpm's complaint, and the wait ends after
// 300000 ms, or five minutes.
bool CSecurityUtilityLinux::runRpmQuery(const QStringList& arguments, QString& output,
                                        int* exitCode, int level) {
    ORQ_LOG(level, QStringLiteral("command : [%1]").arg(rpmCommand(arguments)));
    QByteArray bytes;
    int code = 0;
    switch (CGlobal::runProcessMerged(QString(), RPM_COMMAND, arguments, bytes, code,
                                      kRpmQueryWaitMs)) {
        case CGlobal::ProcessEnd::NotStarted:
            ORQ_LOG(LogLevel::Error, QStringLiteral("Process start failed with command : %1")
                                         .arg(rpmCommand(arguments)));
            return false;
        case CGlobal::ProcessEnd::TimedOut:
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("RPM query [%1] timed out").arg(rpmCommand(arguments)));
            return false;
        case CGlobal::ProcessEnd::Killed:
            return false;
        case CGlobal::ProcessEnd::Exited:
            break;
    }
    output = QString::fromLocal8Bit(bytes);
    if (exitCode != nullptr) {
        *exitCode = code;
    }
    return true;
}

// Describes the search for the log as a shell user would type it. The search itself is done in
// installedPackagesHolding, without a shell or grep.
QString CSecurityUtilityLinux::installedPackagesCommand(const QString& text) {
    return RPM_COMMAND + QLatin1Char(' ') + RPM_QUERY_ALL_GREP + QLatin1Char(' ') + text;
}

// Lists all installed packages and keeps the lines that contain the text, matching letter case.
// Two hits "x" and "y" give "x y". With no hit the result is false and installed is empty; when
// rpm could not be run, installed is left as it was.
bool CSecurityUtilityLinux::installedPackagesHolding(const QString& text, QString& installed) {
    // as grep with an empty pattern, an empty text finds nothing
    QByteArray output;
    int exitCode = 0;
    if (text.isEmpty() || !runRpmToEnd(QString(), {RPM_OPT_QUERY_ALL}, output, exitCode)) {
        return false;
    }
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(output).split(QLatin1Char('\n'))) {
        if (line.contains(text)) {
            lines.append(line);
        }
    }
    installed = lines.join(QLatin1Char(' ')).trimmed();
    return !lines.isEmpty();
}

// The first hash file found settles the route, the aggregate one before the combined one. A
// failure on that route is final: the next one is not tried.
int CSecurityUtilityLinux::verifyZAMFiles(const QString& directory) {
    if (QFileInfo::exists(inDirectory(directory, ZAM_AGGREGATE_HASH_FILE))) {
        return verifyZAMFilesByAggregateHash(directory);
    }
    if (QFileInfo::exists(inDirectory(directory, ZAM_COMBINED_HASH_FILE))) {
        return verifyZAMFilesByCombinedHash(directory);
    }
    // Only this route needs the member, since the two above hand the directory on as an argument.
    stagingDirectory = directory;
    const QStringList buildFiles = QDir(directory).entryList({ZAM_BUILD_FILE_PATTERN}, QDir::Files,
                                                             QDir::Name | QDir::IgnoreCase);
    const QStringList versions = versionsFromBuildFiles(buildFiles);
    if (versions.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The KXZAM version cannot be determined at "
                                                "stagingDirectory=[%1]. Staging will fail.")
                                     .arg(stagingDirectory));
        return 1;
    }
    return verifyZAMVersions(versions);
}

// Every file of ZAM_FILE_LIST must be readable, have a line in the list and match its hash there;
// the first that does not ends the check with 1.
int CSecurityUtilityLinux::verifyZAMFilesByAggregateHash(const QString& directory) {
    // Comes before the list is read, because the hashes in it prove nothing until the signature
    // over it has been verified.
    if (!listSignatureVerified(directory, ZAM_AGGREGATE_HASH_FILE, ZAM_AGGREGATE_SIGNATURE_FILE,
                               ZAM_SIGNING_CERTIFICATE, true)) {
        return 1;
    }
    QString list;
    if (!CGlobal::readTextFile(list, inDirectory(directory, ZAM_AGGREGATE_HASH_FILE))) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to read the file %1").arg(ZAM_AGGREGATE_HASH_FILE));
        return 1;
    }
    for (const QString& entry : ZAM_FILE_LIST.split(QLatin1Char(' '))) {
        QByteArray computed;
        if (!CSha512::hashFile(inDirectory(directory, entry), computed)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to generate sha512sum hash for %1").arg(entry));
            return 1;
        }
        const QString expected = hashFromList(list, entry);
        // A file the list does not name has an empty expected hash and must fail, hence the
        // separate test. Hex digits may be in either case.
        if (expected.isEmpty() ||
            expected.compare(QString::fromLatin1(computed), Qt::CaseInsensitive) != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Verification failed for %1").arg(entry));
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Command output=%1").arg(QString::fromLatin1(computed)));
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Checksum available in agg hash=%1").arg(expected));
            return 1;
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Verification of %1 has succeeded").arg(entry));
    }
    return 0;
}

// Expects sha512sum's layout, with the hash first and a blank after it: a line "ab12  name" gives
// "ab12". The first line that contains the name decides, and no such line gives an empty string.
QString CSecurityUtilityLinux::hashFromList(const QString& list, const QString& name) {
    if (list.isEmpty() || name.isEmpty()) {
        return QString();
    }
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        if (line.contains(name, Qt::CaseInsensitive)) {
            return line.section(QLatin1Char(' '), 0, 0);
        }
    }
    return QString();
}

// One hash stands for all files here: each is hashed into a listing, and the hash of that listing
// is compared with the one carried. A mismatch therefore cannot tell which file differs.
int CSecurityUtilityLinux::verifyZAMFilesByCombinedHash(const QString& directory) {
    QStringList buildVersions;
    // Certificate, file list and the flag passed to the signature check all follow from this one
    // value and have to change together.
    const bool newer =
        CGlobal::readZAMVersion(directory, buildVersions) == MessageCode::ZAMDebrandedVersion;
    const QString certificate = newer ? ZAM_SIGNING_CERTIFICATE : ZAM_SIGNING_CERTIFICATE_OLD;
    const QString files = newer ? ZAM_FILE_LIST : ZAM_FILE_LIST_OLD;
    if (!listSignatureVerified(directory, ZAM_COMBINED_HASH_FILE, ZAM_COMBINED_SIGNATURE_FILE,
                               certificate, newer)) {
        return 1;
    }
    // the digest of the listing "sha512sum FILES" prints, as
    // "sha512sum FILES | sha512sum" writes it
    QByteArray listing;
    // The order of the names matters: the same files listed in another order give different text,
    // and so a different hash.
    if (!CSha512::listing(directory, files.split(QLatin1Char(' ')), listing)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Unable to generate orq-zam.hash"));
        return 1;
    }
    const QString computed = QString::fromLatin1(CSha512::hashData(listing) + kStandardInputName);
    QString carried;
    if (!CGlobal::readTextFile(carried, inDirectory(directory, ZAM_COMBINED_HASH_FILE))) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to read hash from %1").arg(ZAM_COMBINED_HASH_FILE));
        return 1;
    }
    // Trimming removes the line end that sha512sum writes, while the two blanks and the dash
    // inside stay and must match. Unlike the aggregate route, letter case counts here.
    if (carried.trimmed() == computed) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Verification of zam hash has succeeded"));
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Hash strings of ZAM files in BPK did not match with "
                                            "the hash strings carried by ORQ"));
    return 1;
}

// Takes the text before the first underscore and cuts it at ZAM_DIR_NAME. If that name holds no
// underscore itself, a file called ZAM_DIR_NAME followed by "7.1_x" gives the pieces "" and "7.1",
// and the second is the version. Empty pieces are kept so that the version stays at index 1.
QStringList CSecurityUtilityLinux::versionsFromBuildFiles(const QStringList& buildFiles) const {
    QStringList versions;
    for (const QString& name : buildFiles) {
        if (!name.contains(QLatin1Char('_'))) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The KXZAM build filename is not correctly "
                                                    "formatted at stagingDirectory=[%1]. Staging "
                                                    "will fail.")
                                         .arg(stagingDirectory));
            continue;
        }
        const QStringList pieces =
            name.section(QLatin1Char('_'), 0, 0).split(ZAM_DIR_NAME, Qt::KeepEmptyParts);
        // A name without ZAM_DIR_NAME before the underscore yields a single piece and is passed
        // over. An empty version can still be added; verifyZAMVersionHashList refuses it.
        if (pieces.size() >= 2) {
            versions.append(pieces.at(1));
        }
    }
    return versions;
}

// One verified version is enough, and the rest are then not looked at. The order is that of the
// sorted build file names.
int CSecurityUtilityLinux::verifyZAMVersions(const QStringList& versions) {
    for (const QString& version : versions) {
        if (verifyZAMVersionHashList(version) == 0) {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("The verification of ZAM Files for version=[%1] has succeeded.")
                        .arg(version));
            return 0;
        }
    }
    return 1;
}

// Builds the list's file name from the version, finds the list and checks the files in the staging
// directory against it.
int CSecurityUtilityLinux::verifyZAMVersionHashList(const QString& version) {
    if (version.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    // the version comes from a file name of the staging directory
    const QString listName = ZAM_DIR_NAME + version + SHA512_SUFFIX;
    if (!CPlainFileName::accept(listName, QStringLiteral("the manager's version list"))) {
        return 1;
    }
    const QString listPath = versionListPath(listName);
    // Also catches the empty path that versionListPath gives when the staging directory is not
    // admitted, as an empty path is no file.
    if (!QFileInfo(listPath).isFile()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The SHA512 file=[%1] could not be located in "
                                                "stagingDirectory=[%2]. verification will fail.")
                                     .arg(listName, inDirectory(stagingDirectory, listName)));
        return 1;
    }
    // The names in the list are looked up in the staging directory even when the list itself is
    // one of the agent's own.
    const CSha512::CheckResult check = CSha512::checkList(stagingDirectory, listPath);
    if (check.passed()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("The SHA512 verification of version=[%1] has "
                                               "succeeded. Running verified ZAM.")
                                    .arg(version));
        return 0;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("The SHA512 verification of version=[%1] has failed. ZAM not verified.")
                .arg(version));
    ORQ_LOG(
        LogLevel::Error,
        QStringLiteral("The Output of the ZAM verification command is [%1].").arg(check.output()));
    return 1;
}

QString CSecurityUtilityLinux::versionListPath(const QString& listName) const {
    // a list of the agent's own, when it ships one, comes first; else the
    // one that came with the baseline, read only from a staging directory
    // that is still the agent's own
    const QString own = CGlobal::dataFilePath(listName);
    if (QFileInfo(own).isFile()) {
        return own;
    }
    QString staging;
    if (!CStagingDirectoryPolicy::admit(stagingDirectory, CStagingDirectoryPolicy::Use::Existing,
                                        &staging)) {
        return QString();
    }
    return inDirectory(staging, listName);
}

// Works through its own copy of the names and strikes out each one that the list confirms; what
// remains at the end has failed. With x and y given and only x matching, y is reported and the
// result is 1. An empty list of names gives 0.
int CSecurityUtilityLinux::verifyUnsignedComponents(QStringList names) {
    // read only from a staging directory that is still the agent's own, and
    // only when the agent's certificate vouches for it: the list comes with
    // the image, which would otherwise vouch for itself
    QString staging;
    const bool usable = CStagingDirectoryPolicy::admit(
        stagingDirectory, CStagingDirectoryPolicy::Use::Existing, &staging);
    // The tests run from left to right, so the signature is examined only in an admitted directory
    // and only when there is something to verify.
    const bool signedList =
        usable && !names.isEmpty() &&
        listSignatureVerified(staging, UNSIGNED_COMPONENTS_LIST, UNSIGNED_COMPONENTS_SIGNATURE,
                              ZAM_SIGNING_CERTIFICATE, true);
    if (usable && !names.isEmpty() && !signedList) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The signature %1 of %2 is not verified; no component is taken "
                               "from the list")
                    .arg(UNSIGNED_COMPONENTS_SIGNATURE, UNSIGNED_COMPONENTS_LIST));
    }
    // The list is opened only after its signature has been verified. Otherwise a default result
    // takes its place, and no component is accepted from it.
    const CSha512::CheckResult check =
        signedList ? CSha512::checkList(staging, inDirectory(staging, UNSIGNED_COMPONENTS_LIST))
                   : CSha512::CheckResult();
    int index = 0;
    while (index < names.size()) {
        // A copy, not a reference: removeAll below would otherwise take away the very string it is
        // comparing with.
        const QString name = names.at(index);
        bool listed = false;
        bool matched = false;
        for (const CSha512::Verdict& verdict : check.verdicts) {
            if (verdict.name == name) {
                listed = true;
                // A name can occur more than once among the verdicts, and one good verdict is then
                // enough. Keeping listed apart from matched lets the log tell an absent name from
                // a wrong hash.
                matched = matched || verdict.ok;
            }
        }
        if (!listed) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("The component [%1] was not found in the RPM checksig command "
                                   "output.")
                        .arg(name));
        }
        if (matched) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("The verification of the component=[%1] "
                                                   "succeeded. It has been removed from "
                                                   "componentList.")
                                        .arg(name));
            // The index stays where it is, because the next name moves into this position;
            // advancing here as well would skip it.
            names.removeAll(name);
        } else {
            ++index;
        }
    }
    if (names.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("The verification of the entire component list has succeeded."));
        return 0;
    }
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("The verification failed. The components not verified are=[%1].")
                .arg(names.join(QStringLiteral("##"))));
    return 1;
}
