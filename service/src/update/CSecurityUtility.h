#ifndef ORQ_CSECURITYUTILITY_H
#define ORQ_CSECURITYUTILITY_H

#include <QString>

// The package verification as the executors see it: every operation gives 0
// when what it examines is verified and 1 otherwise, and throws nothing.
class CSecurityUtility {
public:
    virtual ~CSecurityUtility() = default;

    // the component packages of the staging directory
    virtual int verifyStagedComponents(const QString& stagingDirectory) = 0;
    // rpm's signature check of one package
    virtual int verifyPackageSignature(const QString& packagePath) = 0;
    // the update manager's files in the directory it was copied to
    virtual int verifyZAMFiles(const QString& directory) = 0;
    // makes sure the known signing keys are installed
    virtual int importKnownKeys(bool* knownKeyPresent) = 0;
    // whether one package is signed with a known key
    virtual int checkSignerKey(const QString& packagePath) = 0;
};

#endif  // ORQ_CSECURITYUTILITY_H
