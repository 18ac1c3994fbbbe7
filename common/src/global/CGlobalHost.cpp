/*
 * Answers questions about the host by running its command line tools (vmware, esxcli, df, ps, rpm,
 * dmidecode) and mostly leaving the reading of their output to CHostOutput. The ESXi version is
 * asked for once and kept under a mutex until forgetHostFacts drops it; the major version and the
 * choice of a component file both rest on that answer. The component build comparison is likewise
 * kept in static members once it has succeeded. The other queries run their command again on each
 * call, and several report a failed command and a negative answer with the same value.
 */
#include <QDir>
#include <QMutex>

#include <optional>

#include "constants/ApplicationConstants.h"
#include "global/CGlobal.h"
#include "global/CHostOutput.h"
#include "platform/CPlatform.h"
#include "platform/CProcessState.h"

namespace {

// how long a host query waits for its command to end
constexpr int kHostQueryWaitMs = 30000;
// dmidecode may take long on some hosts
constexpr int kDmidecodeWaitMs = 300000;

const QString kEsxiProduct = QStringLiteral("VMware ESXi");
const QString kUptimeFile = QStringLiteral("uptime.txt");
const QString kMaintenanceModeFile = QStringLiteral("orqmaintenancemode.log");
const QString kMetadataZip = QStringLiteral("metadata.zip");
// where the version ends in a tool package's file name
const QString kLinuxMark = QStringLiteral(".linux");

// the update manager's service, in the order it is looked for
const QStringList& zamServiceNames() {
    static const QStringList names = {
        QStringLiteral("kxzam_service_x86"), QStringLiteral("zam_service_x86"),
        QStringLiteral("kxzam_service_x64"), QStringLiteral("zam_service_x64")};
    return names;
}

// what the host answered once, for the life of the process
struct HostFacts {
    // Guards esxiVersion, which has three states: no value (not asked yet), a null text (asked
    // without an answer) and the version itself.
    QMutex mutex;
    // the ESXi version; a null text when "vmware -v" gave none
    std::optional<QString> esxiVersion;
};

// A function-local static is built on first use, so it is ready even if a caller runs while other
// statics are still being set up.
HostFacts& hostFacts() {
    static HostFacts s_facts;
    return s_facts;
}

// The initialiser is there for its effect: it registers forgetHostFacts as a reset callback while
// the program's statics are set up.
const bool s_hostFactsResetRegistered = CProcessState::registerReset(&CGlobal::forgetHostFacts);

}  // namespace

// When true, findComponentFiles takes a lone bundle ending in VMw.zip before any executable; when
// false, that bundle is not taken at nesting level 1 even if nothing else is found.
bool CGlobal::s_preferComponentBundle = true;

// The product name is filled in even when the result is false; version is written only on success.
bool CGlobal::getESXiVersion(QString& product, QString& version) {
    product = kEsxiProduct;
    // Held while the command runs, so callers arriving together wait for one vmware process and
    // share its answer. That wait can last as long as kHostQueryWaitMs.
    QMutexLocker locker(&hostFacts().mutex);
    std::optional<QString>& known = hostFacts().esxiVersion;
    if (!known.has_value()) {
        // read through a pipe: a fixed file in /tmp could be planted by anyone
        QByteArray output;
        QString read;
        const bool answered = runProcess(QString(), QStringLiteral("vmware"),
                                         {QStringLiteral("-v")}, output, kHostQueryWaitMs) &&
                              CHostOutput::esxiVersion(output, read);
        // a host without an answer has none later either (a null text)
        known = answered ? read : QString();
    }
    if (known->isNull()) {
        return false;
    }
    version = *known;
    return true;
}

// Takes the same mutex as getESXiVersion, so it waits for a query in progress, and the next
// version query runs the command again. It must not be called with that mutex already held.
void CGlobal::forgetHostFacts() {
    QMutexLocker locker(&hostFacts().mutex);
    hostFacts().esxiVersion.reset();
}

// Returns 0 when the version is unknown, which findComponentFiles treats like any host below
// version 7.
int CGlobal::getESXiMajorVersion() {
    QString product;
    QString version;
    return getESXiVersion(product, version) ? CHostOutput::esxiMajorVersion(version) : 0;
}

bool CGlobal::getFreeDiskSpace(const QString& path, quint64* bytes) {
    const QString command = QStringLiteral("df -P -- %1 | sed -n '2,1p' | awk '{print $4}'")
                                .arg(CPlatform::shellQuote(path));
    QByteArray output;
    if (!executeShellCommand(command, output)) {
        return false;
    }
    *bytes = CHostOutput::freeSpaceBytes(output);
    ORQ_LOG(LogLevel::Info, QStringLiteral("space available in bytes  is %1").arg(*bytes));
    return true;
}

bool CGlobal::getSystemBootTime(QDateTime& bootTime) {
    const QString file = s_logDir.filePath(kUptimeFile);
    const QString command =
        QStringLiteral("esxcli system stats uptime get > %1 2>&1").arg(CPlatform::shellQuote(file));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Executing the command %1").arg(command));
    if (runSystemCommand(command, true) != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("system call failed to execute %1 command").arg(command));
        return false;
    }
    QString content;
    if (!readTextFile(content, file)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to read contents from file %1").arg(file));
        return false;
    }
    // esxcli reports a duration, not a date, so the current time goes along with the text.
    return CHostOutput::bootTime(content, QDateTime::currentDateTime(), bootTime);
}

// Returns 1 unless the command ran to its own exit; after that the result is whatever
// CHostOutput::maintenanceMode reads from the text.
int CGlobal::getMaintenanceMode(const QString& logDirectory) {
    // the directory is the agent's own and is never made here: a missing
    // one fails the query (unknown), it never creates a path someone named
    const QString file = QDir(logDirectory).filePath(kMaintenanceModeFile);
    // This text serves only the log line below; the process itself is started from the argument
    // list, not from this string.
    const QString command = QStringLiteral("esxcli system maintenanceMode get > %1 2>&1")
                                .arg(CPlatform::shellQuote(file));
    int status = 0;
    QByteArray output;
    // the status says nothing: the answer is in the output, read back
    // through the descriptor that wrote it
    if (runProcessToFile(
            QString(), QStringLiteral("esxcli"),
            {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")},
            file, status, kHostQueryWaitMs, &output) != ProcessEnd::Exited) {
        return 1;
    }
    const QString content = QString::fromUtf8(output);
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Console log content for the command (%1) is : %2").arg(command, content));
    return CHostOutput::maintenanceMode(content);
}

bool CGlobal::isBMXDriverVibInstalled() {
    // ">/dev/null 2>&1", not "&>": under sh the latter backgrounds the
    // command and always succeeds, so a missing driver looked installed
    return runSystemCommand(QStringLiteral("esxcli software vib get -n bmx >/dev/null 2>&1"),
                            true) == 0;
}

// False means either that ps failed or that the name was not listed; callers cannot tell which.
bool CGlobal::listProcesses(const QString& processName) {
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("ps"), {}, output, kHostQueryWaitMs)) {
        return false;
    }
    return CHostOutput::listsProcess(output, processName);
}

// Each name costs its own ps run with its own time limit, so a complete miss runs ps four times.
bool CGlobal::isZAMServiceRunning() {
    for (const QString& name : zamServiceNames()) {
        if (listProcesses(name)) {
            return true;
        }
    }
    return false;
}

bool CGlobal::countServiceProcesses(int& serviceInstances, int& otherInstances) {
    // Zeroed before ps runs, so a failed query leaves both counts at 0.
    serviceInstances = 0;
    otherInstances = 0;
    QByteArray output;
    if (!runProcess(QString(), QStringLiteral("ps"), {QStringLiteral("-fC"), TOOL_PROCESS_NAME},
                    output, kHostQueryWaitMs)) {
        return false;
    }
    CHostOutput::countServiceProcesses(output, serviceInstances, otherInstances);
    return true;
}

bool CGlobal::isServiceProcessRunning() {
    int serviceInstances = 0;
    int otherInstances = 0;
    return countServiceProcesses(serviceInstances, otherInstances) && serviceInstances > 0;
}

bool CGlobal::checkComponentBuild(const QString& packagePath) {
    // Once a comparison has succeeded, its result answers later calls too, whatever package path
    // they pass.
    if (s_componentBuildChecked) {
        return s_newerComponentBuildAvailable;
    }
    // orq-6.2.1-12.linux.x86_64.rpm: version text 6.2.1-12, build 12
    const QString fileName = packagePath.mid(packagePath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString prefix = TOOL_PROCESS_NAME + QLatin1Char('-');
    QString available;
    // Without the prefix the version text stays empty and the build becomes 0, which rules out the
    // comparison below.
    const int start = fileName.indexOf(prefix);
    if (start >= 0) {
        available = fileName.mid(start + prefix.size());
        const int next = available.indexOf(prefix);
        if (next >= 0) {
            available = available.left(next);
        }
        const int linuxAt = available.indexOf(kLinuxMark);
        if (linuxAt >= 0) {
            available = available.left(linuxAt);
        }
    }
    // The second dash-separated part: "6.2.1-12" gives 12. A missing or non-numeric part gives 0,
    // meaning unknown.
    const int availableBuild = available.section(QLatin1Char('-'), 1, 1).toInt();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Component version is %1 and available Build is %2")
                                .arg(available)
                                .arg(availableBuild));

    // The line breaks put the version on the first output line and the release on the second.
    const QString command =
        QStringLiteral("rpm -q --qf '%{VERSION}\n%{RELEASE}\n' %1").arg(TOOL_PROCESS_NAME);
    QByteArray output;
    if (!executeShellCommand(command, output)) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("Failed to run the command %1").arg(command));
    } else {
        // An output of "6.2.1", then "12.el8", gives build 12, the part of the release before its
        // first dot. A single message line ending in a line break also splits in two, but its
        // second part is empty and gives build 0.
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        if (lines.size() >= 2) {
            const QString& installedVersion = lines.at(0);
            const int installedBuild = lines.at(1).section(QLatin1Char('.'), 0, 0).toInt();
            ORQ_LOG(LogLevel::Info,
                    QStringLiteral("Current Component version is %1 and current Build is %2")
                        .arg(installedVersion)
                        .arg(installedBuild));
            if (installedBuild > 0 && availableBuild > 0 && !available.isEmpty()) {
                // With build 10 installed and 12 available, the package counts as newer only if
                // isCurrentToolVersion also accepts its version text. Equal or older builds leave
                // the flag as it was, yet still count as checked.
                if (installedBuild < availableBuild && isCurrentToolVersion(available)) {
                    s_newerComponentBuildAvailable = true;
                }
                s_componentBuildChecked = true;
                return s_newerComponentBuildAvailable;
            }
        }
    }
    // Reached without marking the check as done, so the next call tries again.
    ORQ_LOG(LogLevel::Info, QStringLiteral("Could not detect the component build numbers"));
    return s_newerComponentBuildAvailable;
}

bool CGlobal::getRpmVersion() {
    QByteArray output;
    if (!executeShellCommand(QStringLiteral("rpm -q --qf '%{VERSION}' rpm"), output)) {
        return false;
    }
    int major = 0;
    int minor = 0;
    if (!CHostOutput::rpmVersion(output, major, minor)) {
        return false;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("rpm major version: %1.").arg(major));
    ORQ_LOG(LogLevel::Info, QStringLiteral("rpm minor version: %1.").arg(minor));
    // True from rpm 4.12 on: 4.11 gives false, 4.12 and 5.0 give true. An unknown version has
    // already returned false above.
    return major > 4 || (major == 4 && minor > 11);
}

// Returns 0 for success and 1 for failure, unlike the bool queries above.
int CGlobal::getServerGeneration(QString& generation) {
    QByteArray output;
    if (!runProcess(QDir::currentPath(), QStringLiteral("dmidecode"),
                    {QStringLiteral("-t"), QStringLiteral("1")}, output, kDmidecodeWaitMs)) {
        return 1;
    }
    return CHostOutput::serverGeneration(output, generation) ? 0 : 1;
}

int CGlobal::findComponentFiles(const QString& directory, QString& componentFile,
                                int nestingLevel) {
    const int major = getESXiMajorVersion();

    // QDir name filters ignore letter case unless told otherwise
    QStringList entries = QDir(directory).entryList(
        {QStringLiteral("*.zip"), QStringLiteral("*.zqexe64"), QStringLiteral("*.zqexe")},
        QDir::Files, QDir::Name);
    // Left in, this archive would count as a second zip and defeat the tests for exactly one.
    entries.removeAll(kMetadataZip);
    QStringList zips;
    for (const QString& entry : entries) {
        if (entry.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) {
            zips.append(entry);
        }
    }

    QString chosen;
    // At level 1 the order is a lone VMw.zip bundle, then an executable for the host's version,
    // then a lone zip of any name. At other levels only a lone zip is taken.
    if (nestingLevel == 1) {
        bool bundleRefused = false;
        if (zips.size() == 1 &&
            zips.first().endsWith(QStringLiteral("VMw.zip"), Qt::CaseInsensitive)) {
            if (s_preferComponentBundle) {
                chosen = zips.first();
            } else {
                // Remembered so that the lone zip fallback below does not pick the same bundle
                // after all.
                bundleRefused = true;
            }
        }
        if (chosen.isEmpty()) {
            const QString suffix =
                major >= 7 ? QStringLiteral(".zqexe64") : QStringLiteral(".zqexe");
            // A name ending in .zqexe64 does not end in .zqexe, so each host version matches only
            // its own kind. The entries are sorted by name, so the first match wins.
            for (const QString& entry : entries) {
                if (entry.endsWith(suffix, Qt::CaseInsensitive)) {
                    chosen = entry;
                    break;
                }
            }
        }
        if (chosen.isEmpty() && zips.size() == 1 && !bundleRefused) {
            chosen = zips.first();
        }
    } else if (zips.size() == 1) {
        chosen = zips.first();
    }

    // Several zips with no matching executable also end here, since none is preferred over
    // another; componentFile is then left unchanged.
    if (chosen.isEmpty()) {
        ORQ_LOG(LogLevel::Error, QStringLiteral("No Firmware or Software component found"));
        return 1;
    }
    // The bare file name, without the directory.
    componentFile = chosen;
    return 0;
}
