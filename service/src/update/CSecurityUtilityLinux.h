#ifndef ORQ_CSECURITYUTILITYLINUX_H
#define ORQ_CSECURITYUTILITYLINUX_H

#include <QString>
#include <QStringList>

#include "update/CSecurityUtility.h"

// The package verification of the agent. The update manager's files are
// proven by its hash lists, whose signatures are checked against the
// certificates the agent carries in its data directory; unsigned components
// by the baseline's SHA-512 list. Every SHA-512 is computed in the process
// (CSha512): no working file is written and the working directory is never
// changed.
//
// The rpm signature checks and the signing-key import are not built yet:
// those operations fail closed.
class CSecurityUtilityLinux : public CSecurityUtility {
public:
    CSecurityUtilityLinux() = default;
    ~CSecurityUtilityLinux() override = default;

    int verifyStagedComponents(const QString& stagingDirectory) override;
    int verifyPackageSignature(const QString& packagePath) override;
    int importKnownKeys(bool* knownKeyPresent) override;
    int checkSignerKey(const QString& packagePath) override;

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
    // the manager in stagingDirectory against the agent's own list of the
    // version (data directory)
    int verifyZAMVersionHashList(const QString& version);
    // The hash of the first line that mentions name (ignoring letter case):
    // the line's text before its first blank; empty when no line does.
    static QString hashFromList(const QString& list, const QString& name);

    // The bare file names of components in stagingDirectory, checked
    // against the baseline's unsigned-components list there. A component
    // passes only on a line of its own exact name that matches.
    int verifyUnsignedComponents(QStringList names);

protected:
    // the directory of the verification in progress; kept between calls
    QString stagingDirectory;
};

#endif  // ORQ_CSECURITYUTILITYLINUX_H
