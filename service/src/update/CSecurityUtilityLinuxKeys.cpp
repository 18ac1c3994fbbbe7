// The signing keys of CSecurityUtilityLinux: the known keys in the rpm key
// ring, the agent's list of the keys it imported, and the import-keys
// command.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>

#include "constants/PackageSignatureConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// The leading slash joins the name to the parent path, and QTemporaryDir replaces the six X with
// random letters.
const QString kPrivateDirectoryTemplate = QStringLiteral("/keys-XXXXXX");

QString importedKeysPath() {
    return CPlatform::hostPath(IMPORTED_KEYS_FILE);
}

// "gpg-pubkey-<id>-" and the 8 letters or digits of the creation stamp
QRegularExpression installedKeyPattern(const CSigningKey& key) {
    // The id goes into the pattern unescaped, so it must hold no regular-expression characters.
    // The pattern has no anchors: it finds the name anywhere in rpm's output, which
    // importKnownKeys searches as one joined line.
    return QRegularExpression(GPG_PUBKEY_NAME + QLatin1Char('-') + key.id +
                              QStringLiteral("-[a-zA-Z0-9]{8}"));
}

// A fresh directory only its owner may enter, below the agent's temporary
// directory, for files rpm and tar work on; empty when it cannot be made.
// The caller removes it.
QString makePrivateDirectory() {
    const QString parent = CPlatform::hostPath(TOOL_TEMP_DIRECTORY_PATH);
    // mkpath also succeeds when the directory is already there, so only a real failure ends here.
    if (!QDir().mkpath(parent)) {
        return QString();
    }
    QTemporaryDir directory(parent + kPrivateDirectoryTemplate);
    if (!directory.isValid()) {
        return QString();
    }
    // Without this the directory would be deleted with the local object at the return, and the
    // caller would get a path to nothing.
    directory.setAutoRemove(false);
    return directory.path();
}

// a key file to import: the directory rpm runs in and the file's name
struct CKeyFile {
    QString directory;
    QString name;
    // the name the file is imported under, never read as an option
    QString argument() const { return QStringLiteral("./") + name; }
    // the id rpm's installed-key name holds: the name without ".pub"
    // (letter case counts), in lower case
    QString id() const { return QString(name).remove(QStringLiteral(".pub")).toLower(); }
};

}  // namespace

// Returns 0 when the first query shows every known key, or when rpm imports all the missing ones
// in one run; otherwise 1. When the first query cannot be run, *knownKeyPresent is left as the
// caller set it.
int CSecurityUtilityLinux::importKnownKeys(bool* knownKeyPresent) {
    ORQ_LOG(LogLevel::Debug, QStringLiteral("Import the known keys"));
    const QStringList query{RPM_OPT_QUERY, GPG_PUBKEY_NAME};
    QString output;
    // No exit code is asked for: the keys are judged by the output alone. Output that names no
    // known key is not an error here, it puts every key on the missing list.
    if (!runRpmQuery(query, output, nullptr)) {
        return 1;
    }
    output = output.simplified();
    ORQ_LOG(LogLevel::Debug,
            QStringLiteral("command : [%1] output : [%2]").arg(rpmCommand(query), output));
    // One installed key is enough for present, while missing collects the files of all the others.
    // With two known keys and one installed, present is true and missing holds one file.
    bool present = false;
    QStringList missing;
    for (const CSigningKey& key : KNOWN_SIGNING_KEYS) {
        if (installedKeyPattern(key).match(output).hasMatch()) {
            present = true;
        } else {
            missing.append(key.file);
        }
    }
    if (knownKeyPresent != nullptr) {
        *knownKeyPresent = present;
    }
    if (missing.isEmpty()) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("All needed Keys are installed on the system, import not required."));
        return 0;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                .arg(missing.join(QStringLiteral(", "))));

    const QString directory = makePrivateDirectory();
    // The guard stands before the first copy, so the copies are removed on every way out, also
    // after a copy that failed halfway through the list.
    const auto removeCopies = qScopeGuard([&directory] {
        if (!directory.isEmpty()) {
            CGlobal::removeDirectoryRecursively(directory);
        }
    });
    QStringList copied;
    for (const QString& name : missing) {
        const QString source = CGlobal::dataFilePath(name);
        const QString target = QDir(directory).filePath(name);
        // The empty directory is tested first, because QDir takes an empty path as the current
        // directory and the key would be copied there. QFile::copy does not replace an existing
        // file, so the known keys need different file names.
        if (directory.isEmpty() || !QFile::copy(source, target)) {
            ORQ_LOG(LogLevel::Error,
                    QStringLiteral("Unable to copy source file [%1] to destnation [%2]")
                        .arg(source, target));
            break;
        }
        copied.append(target);
        ORQ_LOG(LogLevel::Debug,
                QStringLiteral("Copied source file [%1] to destnation [%2]").arg(source, target));
    }
    // One failed copy stops the whole import; rpm is not run with only a part of the missing keys.
    if (copied.size() != missing.size()) {
        return 1;
    }
    const QStringList import = QStringList{RPM_OPT_IMPORT} + copied;
    int exitCode = 1;
    if (!runRpmQuery(import, output, &exitCode)) {
        return 1;
    }
    if (exitCode == 0) {
        return 0;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("command : [%1] failed with output : [%2]")
                                 .arg(rpmCommand(import), output.simplified()));
    // A known key was already there before the import, and *knownKeyPresent says so; a second
    // query could not change the answer.
    if (present) {
        return 1;
    }
    // what the failed import may still have brought in
    if (runRpmQuery(query, output, nullptr, LogLevel::Info)) {
        output = output.simplified();
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("command : [%1] output : [%2]").arg(rpmCommand(query), output));
        // The loop goes on after a match so that each known key found is logged.
        for (const CSigningKey& key : KNOWN_SIGNING_KEYS) {
            if (installedKeyPattern(key).match(output).hasMatch()) {
                present = true;
                ORQ_LOG(LogLevel::Info, QStringLiteral("known_key_present : [%1]").arg(1));
            }
        }
        if (knownKeyPresent != nullptr) {
            *knownKeyPresent = present;
        }
    }
    // The result stays 1 even when a key did get in, since the import as a whole failed; the
    // caller learns of the key through *knownKeyPresent.
    return 1;
}

QStringList CSecurityUtilityLinux::readImportedKeys() {
    QString content;
    if (!CGlobal::readTextFile(content, importedKeysPath())) {
        ORQ_LOG(
            LogLevel::Info,
            QStringLiteral("Reading Contents from GPG file:%1 failed").arg(GPG_IMPORT_KEYS_SUFFIX));
        return QStringList();
    }
    QStringList keys = parseImportedKeys(content);
    // A name that cannot be written still stays in the returned list, so this call's caller treats
    // the key as recorded and the next call tries the write again. Names already in the file are
    // not added twice.
    for (const CSigningKey& key : KNOWN_SIGNING_KEYS) {
        if (!keys.contains(key.package)) {
            keys.append(key.package);
            if (!appendImportedKey(key.package)) {
                ORQ_LOG(LogLevel::Warn,
                        QStringLiteral("Failed to write the key=[%1] into GPG key file")
                            .arg(key.package));
            }
        }
    }
    return keys;
}

QStringList CSecurityUtilityLinux::parseImportedKeys(const QString& content) {
    // Each entry ends with ";", so "a;b;" gives "a", "b" and an empty last piece, and an empty
    // file gives one empty entry, not an empty list. The pieces are not trimmed.
    return content.split(QLatin1Char(';'));
}

bool CSecurityUtilityLinux::appendImportedKey(const QString& name) {
    QFile file(importedKeysPath());
    // Opening for append creates the file when it does not exist, so the first recorded import
    // brings it into being.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    const QByteArray entry = (name + QLatin1Char(';')).toLatin1();
    // write may only fill QFile's buffer; flush brings a failure to reach the file into the
    // result.
    return file.write(entry) == entry.size() && file.flush();
}

int CSecurityUtilityLinux::importKeysFromTarFile(const QString& directory, bool keysInDirectory) {
    if (!keysInDirectory) {
        const QString source = CGlobal::dataFilePath(SIGNING_KEY_BUNDLE);
        // The copy fails when the directory already holds a file of the bundle's name, as
        // QFile::copy does not replace it; the import then ends with 1.
        if (!QFile::copy(source, QDir(directory).filePath(SIGNING_KEY_BUNDLE))) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The TAR file=[%1] could not be copied to the "
                                                    "stagingDirectory=[%2]. Verification will "
                                                    "fail.")
                                         .arg(source, directory));
            return 1;
        }
    }
    return importKeysFromDirectory(directory);
}

// Unpacks the archives, gathers the key files, drops those already recorded and imports the rest.
// Returns 0 when at least one key was imported or none was new, and 1 when there was no key file
// or every import failed.
int CSecurityUtilityLinux::importKeysFromDirectory(const QString& directory) {
    const QString keyDirectory = QFileInfo(directory).absoluteFilePath();
    const QStringList archives =
        plainFiles(keyDirectory, {QStringLiteral("*.gz"), QStringLiteral("*.GZ")});
    // the archives' keys land apart from the user's directory
    QString unpacked;
    const auto removeUnpacked = qScopeGuard([&unpacked] {
        if (!unpacked.isEmpty()) {
            CGlobal::removeDirectoryRecursively(unpacked);
        }
    });
    // All archives share one private directory, made at the first of them. An archive that cannot
    // be unpacked is only logged: the other archives and the loose key files are still used.
    for (const QString& archive : archives) {
        if (unpacked.isEmpty()) {
            unpacked = makePrivateDirectory();
        }
        if (unpacked.isEmpty() ||
            CGlobal::extractTarFile(QDir(keyDirectory).filePath(archive), unpacked) != 0) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to open the TAR file to access the "
                                                    "public keys. Verification of components "
                                                    "might fail."));
        } else {
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Successfully unzipped the %1 file").arg(archive));
        }
    }
    if (archives.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("No collection of public keys found. Trying to "
                                               "update all individual keys available in the "
                                               "location."));
    }

    // an unpacked key stands for a file of the same name in the directory,
    // as it would have replaced it
    QList<CKeyFile> keys;
    const QStringList keyPatterns{QStringLiteral("*.PUB"), QStringLiteral("*.pub")};
    QStringList unpackedNames;
    if (!unpacked.isEmpty()) {
        unpackedNames = plainFiles(unpacked, keyPatterns);
        for (const QString& name : unpackedNames) {
            keys.append({unpacked, name});
        }
    }
    // Names are compared with their letter case: an unpacked "a.pub" hides "a.pub" in the
    // directory but not "A.pub".
    for (const QString& name : plainFiles(keyDirectory, keyPatterns)) {
        if (!unpackedNames.contains(name)) {
            keys.append({keyDirectory, name});
        }
    }
    // Merges both sources into one order by name. For names that differ only in letter case the
    // stable sort keeps the unpacked key first.
    std::stable_sort(keys.begin(), keys.end(), [](const CKeyFile& a, const CKeyFile& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    if (keys.isEmpty()) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("No Keys to import. Verification of components "
                                               "might have a problem."));
        return 1;
    }

    // An empty list means that the file does not exist; no key is then looked up and all are
    // imported.
    const QStringList imported = readImportedKeys();
    if (!imported.isEmpty()) {
        for (auto key = keys.begin(); key != keys.end();) {
            QString installed;
            // For "ABCD1234.pub" the text searched for is "abcd1234". False also means that no
            // installed package holds it, as with a new key, so the key stays in the list. A key
            // that is installed but not recorded stays too.
            if (!installedPackagesHolding(key->id(), installed)) {
                ORQ_LOG(LogLevel::Error, QStringLiteral("The command [%1] did not run correctly.")
                                             .arg(installedPackagesCommand(key->id())));
                ++key;
            } else if (imported.contains(installed)) {
                ORQ_LOG(LogLevel::Info,
                        QStringLiteral("Removed the key=[%1] from the list").arg(key->name));
                // erase returns the position after the removed key, so the iterator is advanced
                // only in the branches that keep theirs.
                key = keys.erase(key);
            } else {
                ++key;
            }
        }
    }
    if (keys.isEmpty()) {
        ORQ_LOG(LogLevel::Warn,
                QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }

    int result = 1;
    // Each key gets an rpm run of its own, so one bad key file does not hold back the others. With
    // three keys of which one fails, the result is 0.
    for (const CKeyFile& key : keys) {
        QByteArray output;
        int exitCode = 1;
        // The argument is "./name", which names the right file only because rpm runs in the key's
        // own directory.
        if (!runRpmToEnd(key.directory, {RPM_OPT_IMPORT, key.argument()}, output, exitCode) ||
            exitCode != 0) {
            ORQ_LOG(LogLevel::Warn, QStringLiteral("Failed to import the public key=[%1]. "
                                                   "Verification of components might have a "
                                                   "problem.")
                                        .arg(key.name));
            continue;
        }
        ORQ_LOG(LogLevel::Info, QStringLiteral("Import of public key=[%1] has succeeded. Can "
                                               "proceed onto RPM verification using updated "
                                               "public keys.")
                                    .arg(key.name));
        // Set before the key is recorded: a failure to look up or write its name is logged but
        // does not undo the import. The next run then finds no record and imports the key again.
        result = 0;
        QString installed;
        if (!installedPackagesHolding(key.id(), installed)) {
            ORQ_LOG(LogLevel::Error, QStringLiteral("The command [%1] did not run correctly.")
                                         .arg(installedPackagesCommand(key.id())));
        } else if (appendImportedKey(installed)) {
            ORQ_LOG(
                LogLevel::Info,
                QStringLiteral("Successfully written key=[%1] into GPG key file").arg(installed));
        } else {
            ORQ_LOG(
                LogLevel::Warn,
                QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(installed));
        }
    }
    return result;
}
