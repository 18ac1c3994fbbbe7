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

    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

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

    // Every shell line of the installers runs here, at most kCommandLimitMs:
    // true with its exit status (or the signal that ended it); false when
    // it could not start or was stopped at the limit.
    static bool runInstallerCommand(const QString& commandLine, int& status,
                                    const QString& workingDir = QString());

private:
    // the name with every ".zip" removed (as written, case counts)
    static QString withoutZip(const QString& name);
    // the parameters as single shell words, joined by blanks
    static QString shellWords(const QStringList& words);

    std::unique_ptr<CEsxcliOutputParser> m_outputParser;
};

#endif  // ORQ_CINSTALL_H
