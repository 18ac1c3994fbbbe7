#ifndef ORQ_CSECURITYUTILITYLINUX_H
#define ORQ_CSECURITYUTILITYLINUX_H

#include <QString>
#include <QStringList>

#include "logger/CLogger.h"
#include "update/CSecurityUtility.h"

// The package verification of the agent. The update manager's files are
// proven by its hash lists, whose signatures are checked against the
// certificates the agent carries in its data directory; RPM packages by
// rpm's signature check and a signing key the agent has imported; unsigned
// components, and packages whose signature is not proven, by the baseline's
// SHA-512 list. Every SHA-512 is computed in the process (CSha512), rpm's and
// tar's answers are read through pipes: no working file is written and the
// working directory is never changed. Names found on disk reach rpm and tar
// as absolute paths or as "./name", one argument each.
class CSecurityUtilityLinux : public CSecurityUtility {
public:
    CSecurityUtilityLinux() = default;
    ~CSecurityUtilityLinux() override = default;

    // The zpexe components by the unsigned-components list (a failure ends
    // the check before any RPM package is looked at), then the RPM packages.
    int verifyStagedComponents(const QString& stagingDirectory) override;
    // The agent's own package before a self-update: rpm must report a valid
    // signature, not just digests, and the signer must be an imported key.
    int verifyPackageSignature(const QString& packagePath) override;
    // whether one package is signed with one of KNOWN_SIGNING_KEYS
    int checkSignerKey(const QString& packagePath) override;

    // One "rpm --checksig" run over the RPM packages of stagingDirectory;
    // each accepted package whose signer verifies passes, the others are
    // left to the unsigned-components list.
    int verifyRpmComponents();
    // whether the key that signed the package is one of the imported keys
    int verifySigner(const QString& packagePath);

    // Makes sure KNOWN_SIGNING_KEYS are in the rpm key ring, importing the
    // missing ones from their key files in the data directory.
    int importKnownKeys(bool* knownKeyPresent) override;
    // The entries of IMPORTED_KEYS_FILE; once the file exists the known
    // keys' names it lacks are added to it. Empty when it does not exist.
    QStringList readImportedKeys();
    // appends the installed-key name and its ";" to IMPORTED_KEYS_FILE
    bool appendImportedKey(const QString& name);
    // the entries of the file's content
    static QStringList parseImportedKeys(const QString& content);
    // The import-keys command: the key files of the directory (with the
    // agent's key bundle copied there first when keysInDirectory is false).
    int importKeysFromTarFile(const QString& directory, bool keysInDirectory);
    // Imports the key files ("*.pub") of the directory and of its archives
    // ("*.gz", each unpacked into a fresh private directory below the
    // agent's temporary directory) that are not imported yet, and records
    // each new one in IMPORTED_KEYS_FILE.
    int importKeysFromDirectory(const QString& directory);

    // The aggregate list when the directory holds one, else the combined
    // hash, else the per-version lists of the manager's build files.
    int verifyZAMFiles(const QString& directory) override;
    // each of the seven manager files against its line of the signed list
    int verifyZAMFilesByAggregateHash(const QString& directory);
    // the SHA-512 of the files' sha512sum listing against the signed hash
    int verifyZAMFilesByCombinedHash(const QString& directory);
    // the versions the build-file names carry ("zam810_b17.txt" -> "810")
    QStringList versionsFromBuildFiles(const QStringList& buildFiles) const;
    // 0 at the first version whose list verifies
    int verifyZAMVersions(const QStringList& versions);
    // the manager in stagingDirectory against the list of the version: the
    // agent's own (data directory) when it has one, else the baseline's in
    // the staging directory
    int verifyZAMVersionHashList(const QString& version);
    // The hash of the first line that mentions name (ignoring letter case):
    // the line's text before its first blank; empty when no line does.
    static QString hashFromList(const QString& list, const QString& name);

    // The bare file names of components in stagingDirectory, checked
    // against the baseline's unsigned-components list there. The list counts
    // only with its signature beside it, verified against the agent's own
    // certificate (ZAM_SIGNING_CERTIFICATE). A component passes only on a
    // line of its own exact name that matches; none does in a staging
    // directory the staging-directory policy refuses.
    int verifyUnsignedComponents(QStringList names);

protected:
    // the directory of the verification in progress; kept between calls
    QString stagingDirectory;

private:
    // where the list of that name is read; empty when the staging directory
    // may not be read now
    QString versionListPath(const QString& listName) const;
    // the plain files of the directory matching the patterns (ignoring
    // letter case), sorted by name ignoring letter case
    static QStringList plainFiles(const QString& directory, const QStringList& patterns);
    // rpm's command line as logged
    static QString rpmCommand(const QStringList& arguments);
    // A run of rpm over names found on disk: waited for without a limit;
    // standard output only. False when rpm cannot run.
    static bool runRpmToEnd(const QString& workingDir, const QStringList& arguments,
                            QByteArray& output, int& exitCode);
    // A run of the single-package checks and the known-key query, its
    // command logged at the level first: merged output; a start failure or
    // time-out is logged with the command.
    static bool runRpmQuery(const QStringList& arguments, QString& output, int* exitCode,
                            int level = LogLevel::Debug);
    // "rpm -qa | grep TEXT": the installed packages whose line holds the
    // text, joined by blanks; false when rpm cannot run or no line holds it
    static bool installedPackagesHolding(const QString& text, QString& installed);
    // that listing as logged
    static QString installedPackagesCommand(const QString& text);
};

#endif  // ORQ_CSECURITYUTILITYLINUX_H
