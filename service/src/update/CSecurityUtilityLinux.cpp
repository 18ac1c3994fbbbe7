#include "update/CSecurityUtilityLinux.h"

#include <QDir>
#include <QFileInfo>

#include "constants/MessageCode.h"
#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"
#include "global/CGlobal.h"
#include "update/CSha512.h"

namespace {

// sha512sum names standard input so in its listing of a digest
const QByteArray kStandardInputName = "  -";

QString inDirectory(const QString& directory, const QString& name) {
    return QDir(directory).filePath(name);
}

// the rpm signature checks and the key import arrive later; until then
// nothing they would examine counts as verified
int notVerified(const QString& what) {
    ORQ_LOG(LogLevel::Error,
            QStringLiteral("The signature verification of %1 is not available; it is not verified.")
                .arg(what));
    return 1;
}

// The list's signature, checked against the agent's own certificate: a file
// of that name in the staging directory is never looked at.
bool listSignatureVerified(const QString& directory, const QString& list, const QString& signature,
                           const QString& certificate, bool newerCertificate) {
    return CGlobal::verifySignatureFile(inDirectory(directory, list),
                                        inDirectory(directory, signature),
                                        CGlobal::dataFilePath(certificate), newerCertificate);
}

}  // namespace

int CSecurityUtilityLinux::verifyStagedComponents(const QString& directory) {
    return notVerified(directory);
}

int CSecurityUtilityLinux::verifyPackageSignature(const QString& packagePath) {
    return notVerified(packagePath);
}

int CSecurityUtilityLinux::importKnownKeys(bool* knownKeyPresent) {
    if (knownKeyPresent != nullptr) {
        *knownKeyPresent = false;
    }
    return notVerified(QStringLiteral("the known signing keys"));
}

int CSecurityUtilityLinux::checkSignerKey(const QString& packagePath) {
    return notVerified(packagePath);
}

int CSecurityUtilityLinux::verifyZAMFiles(const QString& directory) {
    if (QFileInfo::exists(inDirectory(directory, ZAM_AGGREGATE_HASH_FILE))) {
        return verifyZAMFilesByAggregateHash(directory);
    }
    if (QFileInfo::exists(inDirectory(directory, ZAM_COMBINED_HASH_FILE))) {
        return verifyZAMFilesByCombinedHash(directory);
    }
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

int CSecurityUtilityLinux::verifyZAMFilesByAggregateHash(const QString& directory) {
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

int CSecurityUtilityLinux::verifyZAMFilesByCombinedHash(const QString& directory) {
    QStringList buildVersions;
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
    if (carried.trimmed() == computed) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Verification of zam hash has succeeded"));
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Hash strings of ZAM files in BPK did not match with "
                                            "the hash strings carried by ORQ"));
    return 1;
}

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
        if (pieces.size() >= 2) {
            versions.append(pieces.at(1));
        }
    }
    return versions;
}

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

int CSecurityUtilityLinux::verifyZAMVersionHashList(const QString& version) {
    if (version.isEmpty()) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    // The list is the agent's own: one that came with the baseline would
    // prove nothing about the manager it came with.
    const QString listName = ZAM_DIR_NAME + version + SHA512_SUFFIX;
    const QString listPath = CGlobal::dataFilePath(listName);
    if (!QFileInfo(listPath).isFile()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("The SHA512 file=[%1] could not be located in "
                                                "stagingDirectory=[%2]. verification will fail.")
                                     .arg(listName, listPath));
        return 1;
    }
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

int CSecurityUtilityLinux::verifyUnsignedComponents(QStringList names) {
    const CSha512::CheckResult check = CSha512::checkList(
        stagingDirectory, inDirectory(stagingDirectory, UNSIGNED_COMPONENTS_LIST));
    int index = 0;
    while (index < names.size()) {
        const QString name = names.at(index);
        bool listed = false;
        bool matched = false;
        for (const CSha512::Verdict& verdict : check.verdicts) {
            if (verdict.name == name) {
                listed = true;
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
