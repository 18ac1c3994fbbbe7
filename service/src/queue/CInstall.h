#ifndef ORQ_CINSTALL_H
#define ORQ_CINSTALL_H

#include <QString>
#include <QStringList>
#include <memory>

#include "update/CEsxcliOutputParser.h"

// Installs one component package the queued-update executor downloaded
// from the controller's repository: unpacks it, runs the installer its kind
// needs (an esxcli apply, a firmware bundle or a self-extracting package)
// and keeps the package's log. One per executor, used for one package at a
// time on its thread.
class CInstall {
public:
    // how long any one command of the installers may run before it is
    // stopped; a command stopped counts as not carried out
    static constexpr int kCommandLimitMs = 60 * 60 * 1000;
    // a self-extracting package above this size unpacks beside itself
    static constexpr qint64 kLargePackageBytes = 104857600;
    // archive levels unpacked at most
    static constexpr int kMaxNestingLevels = 3;
    // from this ESXi major version on, esxcli applies and removes
    // components; below it VIBs
    static constexpr int kComponentEsxiMajor = 7;

    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // Installs the package downloaded as fileName into location: unpacks
    // it, runs the installer of its kind (once more after a dependency or
    // unrecognised failure), fills the log text and the result word when an
    // installer ran, records an audit event and removes what it unpacked.
    // DEPLOY_NOT_CARRIED_OUT, or the installer's value.
    int deployComponent(const QString& location, const QString& fileName,
                        const QStringList& parameters, QString& logText, QString& resultWord,
                        qint64 sizeBytes);
    // the audit and log code of a result type: 0, 1 and 2 stay, all else -1
    static int toReturnCode(int resultType);

    // ---- hypervisor installers ----------------------------------------------
    // "esxcli software component apply" (vib install below 7) of a software
    // component; the outcome comes from the console log. 0, or 96 when the
    // log could not be read or gave no result.
    int applySoftwareComponent(const QString& location, const QString& fileName,
                               const QStringList& parameters, int& resultType, QString& resultWord,
                               QString& consoleText);
    // A firmware bundle ("_VMw.zip"): applied, its Execute_Component run
    // from its package directory, then the bundle's component removed
    // again whatever happened. 96 or the script's exit code.
    int deployFirmwareBundle(const QString& location, const QString& fileName,
                             QStringList parameters, int& resultType, QString& resultWord);

    // ---- versions of installed components -----------------------------------
    // Whether the package would lower the installed component's version;
    // name becomes the component's name as esxcli reports it.
    bool isDowngrade(const QString& fileName, QString& name);
    // the installed component's display version by esxcli, empty when it
    // reports none
    QString getInstalledComponentVersion(const QString& fileName, QString& name);
    // Reads up to five "."-separated parts into slot 0 (installed) or 1
    // (candidate); false when the version has no usable first part.
    bool parseVersionParts(const QString& version, int slot);
    // slot 0 against slot 1: -1 lower, 0 equal, 1 higher
    int compareVersions();
    static int compareVersionPart(const QString& leftText, int leftNumber, bool leftIsText,
                                  const QString& rightText, int rightNumber, bool rightIsText);
    // the leading digits and the non-digits after them
    static QStringList splitDigitsAndSuffix(const QString& text);
    // removes a component (or the component a bundle file brought) from the
    // hypervisor, appending esxcli's output to logPath
    static void uninstallComponent(const QString& component, const QString& logPath,
                                   int esxiMajorVersion);

    // A repository file name usable as one file of the staging directory:
    // without "/" or NUL, and with every ".zip" removed neither empty, "."
    // nor ".." (the folder it unpacks into, and its logs, are named so);
    // neither it nor that folder is the directory's marker.
    static bool isPlainPackageName(const QString& fileName);

    // Unpacks the download level by level until the package to install
    // turns up; on true fileName and location name it and its directory.
    bool extractBundleZip(QString& fileName, QString& location);

    // Runs a self-extracting package silently; its exit code is the result
    // type. 96 when it could not run.
    int runSelfExtractingComponent(const QString& location, const QString& fileName,
                                   QStringList parameters, int& resultType, QString& resultWord,
                                   qint64 sizeBytes);

    // The shared log the maker's packages append to: a banner before a
    // package runs, and what the package wrote after the last banner.
    static int beginComponentLog(const QString& fileName);
    static QString readComponentLog();
    // What a shared log holds after its last banner (the banner in front),
    // without control characters; the missing-log text for a null text.
    static QString lastComponentLogSection(const QString& sharedLog);
    // the text of one component's installation, in a file of its own
    static int writeComponentLog(const QString& fileName, const QString& text);
    // that file's text, as writeComponentLog saved it; false when it is
    // missing or cannot be read
    static bool readSavedComponentLog(const QString& fileName, QString& text);

    // Every shell line of the installers runs here, at most kCommandLimitMs:
    // true with its exit status (or the signal that ended it); false when
    // it could not start or was stopped at the limit.
    static bool runInstallerCommand(const QString& commandLine, int& status,
                                    const QString& workingDir = QString());

private:
    // the name with every ".zip" removed (as written, case counts)
    static QString withoutZip(const QString& name);
    // Whether an archive's folder (its name less ".zip") stays below its
    // base directory: not empty, ".", ".." or holding a "/".
    static bool isSafeFolderName(const QString& folder);
    // the parameters as single shell words, joined by blanks
    static QString shellWords(const QStringList& words);
    // the console log of an esxcli apply: the name less every "zip", "log"
    static QString esxcliConsoleLog(const QString& fileName);
    // "esxcli OPERATION [PARAMETERS] -d PACKAGE > LOG 2>&1", the operation
    // of the host's ESXi version
    static QString esxcliApplyLine(int esxiMajorVersion, const QStringList& parameters,
                                   const QString& package, const QString& consoleLog);
    // reads an apply's console log into the parser: 0 with a result type
    // other than 100, else 96 (logged)
    int readApplyResult(const QString& consoleLog, int& resultType, QString& resultWord,
                        QString* consoleText);
    void removeLeftovers(const QString& location, const QString& fileName, bool firmwareBundle);
    // whether any part of a slot was unusable
    bool hasUnusablePart(int slot) const;

    // one part of the two version slots
    struct CVersionPart {
        QString (CInstall::*text)[2];
        int (CInstall::*number)[2];
        bool (CInstall::*isText)[2];
        const char* unusableMessage;
    };
    static const CVersionPart kVersionParts[5];

    // the version slots: 0 installed, 1 in the package
    QString m_majorText[2];
    QString m_minorText[2];
    QString m_subMinorText[2];
    QString m_subSubMinorText[2];
    QString m_subSubSubMinorText[2];
    int m_major[2] = {0, 0};
    int m_minor[2] = {0, 0};
    int m_subMinor[2] = {0, 0};
    int m_subSubMinor[2] = {0, 0};
    int m_subSubSubMinor[2] = {0, 0};
    bool m_majorIsText[2] = {false, false};
    bool m_minorIsText[2] = {false, false};
    bool m_subMinorIsText[2] = {false, false};
    bool m_subSubMinorIsText[2] = {false, false};
    bool m_subSubSubMinorIsText[2] = {false, false};
    std::unique_ptr<CEsxcliOutputParser> m_outputParser;
};

#endif  // ORQ_CINSTALL_H
