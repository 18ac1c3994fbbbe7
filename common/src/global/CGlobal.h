#ifndef ORQ_CGLOBAL_H
#define ORQ_CGLOBAL_H

// The helper layer of the whole agent: log set-up, child processes and shell
// commands, files and directories, host queries, the pid file and the
// process-wide flags. Never instantiated; every member is static. Each group
// below is implemented in its own CGlobal<Group>.cpp.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

#include "logger/CLogger.h"

class CGlobal {
public:
    virtual ~CGlobal() = default;
    // never instantiated
    virtual void abstract() = 0;

    // ---- process-wide objects -------------------------------------------------
    static QDir s_logDir;
    static QDir s_tempDir;
    static QDir s_applicationDir;
    static QDir s_brandedInstallDir;
    // full path of the current process log file; the target of every log call
    static QString s_logIdentity;
    // the process-wide channel "Global"; null while it does not exist
    static CLogger* s_globalLogger;

    // One record to the process log through the global channel; nothing
    // while the channel does not exist. Use ORQ_LOG, which fills in the
    // source file and line.
    static void log(int level, const char* sourceFile, int line, const QString& message,
                    int auditCodeType = 0);
    // the audit code of a line that also goes to the audit and event logs
    static constexpr int kAllOutputs = 7;

    // ---- log files ------------------------------------------------------------
    static bool initTempDirectory();
    static bool initLogDirectory();
    static bool getSystemTempDir(QString& path);
    static bool getTempPath(QString& path);
    static void initApplicationLog(const QString& identity);
    static void initGlobalLogger(const QString& identity);
    static QString rotateLogFiles(QString logDirPath, const QString& identity);
    static void shutdownGlobalLogger();
    static void closeApplicationLog();

    // ---- processes and shell commands -----------------------------------------
    static bool runProcess(const QString& workingDir, const QString& program,
                           const QStringList& arguments, QByteArray& output, int waitMs);
    static bool runProcessWithErrors(const QString& workingDir, const QString& program,
                                     const QStringList& arguments, QByteArray& output,
                                     QByteArray& errors, int waitMs);
    static bool runProcessWithTimeout(const QString& workingDir, const QString& program,
                                      const QStringList& arguments, QByteArray& output,
                                      QByteArray& errors, int& exitCode, int waitMs);
    static bool runZAMProcess(const QString& workingDir, const QString& program,
                              const QStringList& arguments, const QByteArray& input,
                              QByteArray& output, QByteArray& errors, int& exitCode, int waitMs,
                              const QString& rootDir, bool newGeneration);
    static bool runProcessWithTerminal(const QString& workingDir, const QString& program,
                                       const QStringList& arguments, int waitMs);
    static bool startDetachedProcess(const QString& workingDir, const QString& program,
                                     const QStringList& arguments, qint64* pid);
    // How a run of runProcessMerged ended.
    enum class ProcessEnd { Exited, NotStarted, TimedOut, Killed };
    // Starts the program directly (30,000 ms start limit) and waits up to
    // waitMs for its end (no limit when negative); a child still running
    // then is killed. Standard output and standard error come as one
    // stream, trimmed, with the exit code, when it exited.
    static ProcessEnd runProcessMerged(const QString& workingDir, const QString& program,
                                       const QStringList& arguments, QByteArray& output,
                                       int& exitCode, int waitMs);
    // As runProcessMerged, but standard output and standard error both
    // replace the content of outputFile, which this process opens (no shell
    // reads the name): created 0600, never through a link at its name, and
    // only a regular file; one that cannot be opened keeps the program from
    // starting (NotStarted). When the program exited, *written (if given)
    // is what it wrote, read back through the same descriptor.
    static ProcessEnd runProcessToFile(const QString& workingDir, const QString& program,
                                       const QStringList& arguments, const QString& outputFile,
                                       int& exitCode, int waitMs, QByteArray* written = nullptr);
    static bool executeShellCommand(const QString& command, QByteArray& output);
    static int runSystemCommand(const QString& commandLine, bool logResult);
    // The line through sh as runSystemCommand runs it, in workingDir (the
    // agent's own when empty) with standard input from /dev/null, but for
    // waitMs at most: a line still running then is stopped together with
    // everything it started (TimedOut). status is the exit status, or the
    // signal number when a signal ended the line (Killed); untouched when it
    // did not start or was stopped.
    static ProcessEnd runSystemCommandWithLimit(const QString& workingDir,
                                                const QString& commandLine, int waitMs, int& status,
                                                bool logResult);
    static bool runCommandToFile(const QString& command, QByteArray& output,
                                 const QString& outputFile, bool removeFile);
    static void printToConsole(const QString& message, bool newline = true);
    static void printTimestamped(const QString& message);
    static int sleepMilliseconds(int ms);
    static bool isProcessAlive(int pid);
    static bool closeStandardFds();
    static int readCharacterNoEcho();
    static QString readPassword(const QString& prompt, bool echo);
    static QString promptPassword(const QString& prompt);
    static void postApplicationEvent();

    // ---- data protection ------------------------------------------------------
    // AES-256-CBC over zero-padded data, key = first 64 digits of keyText;
    // the cipher text travels as lowercase hexadecimal.
    static bool encryptToHex(const QString& plain, const QString& keyText, QString& cipherHex,
                             bool plainIsHex);
    static bool decryptFromHex(const QString& cipherHex, const QString& keyText, QString& plain,
                               bool plainAsHex);
    // AES-128-CBC in the update manager's block layout, key = first 32 digits
    // of keyText; 0 success, 1 failure
    static int encryptData(const QString& plain, QString& cipherHex, const QString& keyText);
    // Reversible scrambling of a text held in memory (not encryption). Both
    // return malloc'd NUL-terminated texts the caller frees, or null.
    static char* scrambleText(const char* text);
    static char* unscrambleText(const char* scrambled);
    // the C library's rand(), drawn again until its low byte is not 0; that
    // byte is a key byte of the scrambling
    static int randomNonZeroByte();
    // The one initialisation vector of every AES call above; the update
    // manager decrypts its input file with the same value.
    static constexpr unsigned char kAesFixedIv[16] = {0x4f, 0x52, 0x51, 0x2d, 0x69, 0x76,
                                                      0x2d, 0x30, 0x36, 0x2e, 0x32, 0x2e,
                                                      0x31, 0x2d, 0x4b, 0x58};

    // ---- process-wide flags and service helpers -------------------------------
    // one byte each, no lock: written at start-up (or by the command runner)
    // before anyone reads them
    static bool s_isServiceMode;
    static bool s_isESXi700;
    static bool s_isMiniIsoMode;
    static bool s_gatherLogsAtExit;
    static bool s_componentBuildChecked;
    static bool s_newerComponentBuildAvailable;
    // starts true, so every use before the detection sees a supported host
    static bool s_isSupportedPlatform;

    // grep basic regular expression for the "lspci -p" line of the
    // management controller's PCI function (vendor:device .* subvendor:subsystem)
    static const char* const kControllerPciPattern;

    static bool isServiceMode();
    static void resetComponentBuildFlags();
    static void detectSupportedPlatform();
    static bool parseVersion(const QString& version);
    static bool isCurrentToolVersion(const QString& version);
    static bool removeMarkers(QString& text, const QString& beginMarker, const QString& endMarker);
    static QString extractWithoutMarkers(QString& text, const QString& beginMarker,
                                         const QString& endMarker);
    static bool writeLinuxServicePidToFile();
    static bool readLinuxServicePidFromFile(int& pid);
    static void deleteLinuxServicePidFile();
    // the parent of the program's directory, where the concurrency lock
    // files and the version backup directory live; false (dir empty) when
    // the program's directory has no parent
    static bool applicationParentDir(QDir& dir);
    static bool lockFileForConcurrency(bool onDemand);
    static bool isOnDemandLockHeld();
    static bool isAnotherInstanceRunning(bool onDemand);
    static int releaseConcurrencyLock(bool onDemand);
    static bool unlockApplicationDir();
    static bool verifySignatureFile(const QString& dataFile, const QString& signatureFile,
                                    const QString& certificateFile, bool flag);
    static int createVersionBackupDirectory();
    static QString getAuditFeederGuid();
    static void hexDumpToLog(const unsigned char* data, int length);
    static void uploadOfflineLogs(const QString& applicationDir, bool talvarMode,
                                  bool supportedPlatform, bool miniIsoMode);
    static bool initBrandedInstallDirectory();

    // The offline log upload needs the controller namespace adapter and the
    // synchronisation interface, which live in the service layer; that layer
    // registers this hook so the helpers stay free of it. Null: no upload.
    using OfflineLogUploader = void (*)(const QString& applicationDir, bool supportedPlatform,
                                        bool miniIsoMode, const QString& stagingPath);
    static void setOfflineLogUploader(OfflineLogUploader uploader);
    static OfflineLogUploader offlineLogUploader();

    // ---- message identifiers --------------------------------------------------
    // prefix.version.key, the prefix following s_isSupportedPlatform at every
    // call; always 0
    static int getFullMessageId(int code, QString& fullId);

    // ---- files and directories ------------------------------------------------
    // The stage's stopwatch: the stage run restarts it, and copyDirectory's
    // time limit and the staging budget are measured on it. Monotonic,
    // through CClock.
    class CStageTimer {
    public:
        // what one stage may spend from the restart on (120 minutes)
        static constexpr qint64 kBudgetMs = 7200000;
        void start();
        bool isValid() const { return m_startMs >= 0; }
        // milliseconds since start(); 0 while not started
        qint64 elapsed() const;

    private:
        qint64 m_startMs = -1;
    };
    static CStageTimer s_stageTimer;

    // whole file through the locale codec; false (content untouched) when it
    // does not exist or cannot be opened
    static bool readTextFile(QString& content, const QString& path);
    // The whole regular file at path, for a file someone else laid there:
    // read through one descriptor opened without following a link (a fifo
    // never holds the open). False, with *reason (when given) saying why, for
    // a link, anything but a regular file, more than maxBytes, or a failed
    // open or read. *owner and *mode (when given) are the opened file's, for
    // a caller that trusts only some owners.
    static bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray& content,
                                QString* reason, uint* owner = nullptr, uint* mode = nullptr);
    // creates or truncates; writes the UTF-8 text up to its first NUL; false
    // when the file cannot be opened or the write is short or fails
    static bool writeTextFile(const QString& text, const QString& path);
    // 0 with a malloc'd buffer the caller frees (length bytes, plus one
    // spare), 1 on failure without a buffer
    static int readBinaryFile(const QString& path, void** buffer, int* length);
    // appends the simplified non-empty lines; 0, or 1 when nothing was read
    static int readTextFileLines(const QString& path, QStringList& lines);
    // true when the file is gone afterwards; a link is removed as a link
    static bool deleteFile(const QString& path);
    // three attempts two seconds apart
    static bool copyFile(const QString& source, const QString& destination, bool overwrite);
    // exclusions (ignoring case) and the time limit (ms, 0 or less: none)
    // apply to the top directory only; running out of time is a failure
    static bool copyDirectory(const QString& sourceDir, const QString& destinationDir,
                              const QStringList& nameFilters, bool recursive, bool makeExecutable,
                              bool removeSource, const QStringList& exclusions, int timeLimitMs);
    // never follows a link: a linked directory is removed as a link
    static bool removeDirectoryRecursively(const QString& path);
    // A directory root keeps in a world-writable place ("/tmp/KXZAM") counts
    // only when it is a real directory (not a link), owned by the agent's own
    // user (root) and not writable by group or others.
    static bool isTrustedDirectory(const QString& path);
    // A directory of the agent's alone that nothing else lays down: made
    // 0700 when missing (its parent must exist). True when afterwards it
    // passes isTrustedDirectory; a link, another user's directory or one
    // others may write is refused (logged), never changed.
    static bool makePrivateDirectory(const QString& path);
    // empties the directory and creates it again; true only when an empty
    // directory stands there afterwards (false when it was missing)
    static bool recreateDirectory(const QString& path);
    // empties the directory open on fd in place, hidden entries too, all
    // but its own entry named keep, by descriptor (a link goes as a link);
    // true only when nothing else stands in it afterwards
    static bool emptyDirectoryAt(int fd, const QByteArray& keep);
    // makes sure the directory path exists (creating parents); an absolute
    // path is created at its own place, a relative one below base
    static bool createAbsolutePath(QDir& base, QString& path);
    // adds the sizes of the tree's entries to *total
    static void listFilesRecursively(const QString& directory, const QStringList& nameFilters,
                                     qint64* total);
    // the program's own directory: s_applicationDir once the application
    // object has set it, the running executable's directory before
    static QString applicationDirPath();
    // a data file shipped with the program (DATA_DIRECTORY from the
    // program's directory, whatever the working directory)
    static QString dataFilePath(const QString& name);
    // the last "/"-separated part
    static QString splitPath(const QString& path);
    static int findSingleZqexeFile(const QString& directory, QString& fileName);
    static bool removeZAMTempDirectories(bool useTempPath);
    // 77 (ZAMDebrandedVersion) when a build file names version 800 or later,
    // else 78 (ZAMPreviousVersion)
    static int readZAMVersion(const QString& stagingDirectory, QStringList& versions);
    // "https://user:password@host/path" becomes "https://<********>host/path"
    static void maskUriCredentials(QString& uri);
    // the same, and the user part of any other scheme or case masked too:
    // the form of a URI that may be shown, logged or recorded
    static QString maskedUri(const QString& uri);
    // Replaces the file atomically: a temporary file in the same directory,
    // the whole content written and checked, flushed to disk, then renamed
    // over the old file. The new file gets mode (e.g. 0600). Temporaries of
    // the same file that an interrupted write left behind are removed first.
    static bool writeFileAtomically(const QString& path, const QByteArray& data, int mode);

    // ---- zip and tar extraction -----------------------------------------------
    // An entry name that could land outside the destination: empty,
    // absolute, holding a ".." part or a NUL. Such an entry is refused,
    // never rewritten.
    static bool isUnsafeArchiveEntryName(const QString& name);
    // Unpacks every entry of the zip file below destinationDir, one entry at a
    // time and in chunks: 0 when all were extracted, 1 at the first failure
    // (what was written before stays). Entries with absolute names or ".."
    // parts, entries whose CRC does not match, and entries that would be
    // written through a link already in the destination are failures. An
    // archive beyond one of the bounds below is refused before anything is
    // written.
    static int extractZipFile(const QString& zipPath, const QString& destinationDir);
    // bytes one archive may write in all (a baseline bundle is a few GiB)
    static constexpr qint64 kZipMaxTotalBytes = 16LL * 1024 * 1024 * 1024;
    // entries one archive may hold
    static constexpr qint64 kZipMaxEntries = 100000;
    // how many times its own size an archive may expand to (compressed
    // firmware and packages stay below 10)
    static constexpr qint64 kZipMaxExpansionRatio = 200;
    // Unpacks a tar archive (compressed or not: tar finds out) into
    // destinationDir with the host's tar, after listing it: 1, with nothing
    // unpacked, when the listing fails or names an entry with an unsafe name
    // or one that is neither a plain file nor a directory (a link, a device);
    // otherwise tar's result, 0 when it unpacked the archive. The tar runs
    // are waited for without a limit.
    static int extractTarFile(const QString& archivePath, const QString& destinationDir);

    // ---- host queries ---------------------------------------------------------
    // While true, a single VMware component bundle ("*VMw.zip") may be taken
    // as the component of an outermost bundle; the installer clears it when
    // an esxcli apply asks for a system reset.
    static bool s_preferComponentBundle;

    // "vmware -v": product is always "VMware ESXi"; version is the third word.
    // The host's version cannot change while the process lives: the command
    // runs once per process (until forgetHostFacts), every later call gives
    // the same answer.
    static bool getESXiVersion(QString& product, QString& version);
    // the host's facts read once per process are read again at their next use
    // (the tests' change of host, also part of the process's state reset)
    static void forgetHostFacts();
    // the major number of the host's ESXi version: the version's first three
    // characters as a number, truncated (7 for 7.0.3); 0 when there is none
    static int getESXiMajorVersion();
    // free space of the file system holding path, in bytes (df -P)
    static bool getFreeDiskSpace(const QString& path, quint64* bytes);
    // now minus the host's uptime; true when the uptime is at least 1 s
    static bool getSystemBootTime(QDateTime& bootTime);
    // 0 not in maintenance mode, 1 in maintenance mode or unknown; the
    // query's log "orqmaintenancemode.log" is written in logDirectory, the
    // agent's own directory, which must exist (it is never created)
    static int getMaintenanceMode(const QString& logDirectory);
    static bool isBMXDriverVibInstalled();
    // true when a line of the process list holds processName followed by the
    // end of the line or a blank (processName is a regular expression)
    static bool listProcesses(const QString& processName);
    static bool isZAMServiceRunning();
    // counts the tool's service instances ("orq /svc") and its other
    // instances ("orq -..."); false when the process list cannot be read
    static bool countServiceProcesses(int& serviceInstances, int& otherInstances);
    static bool isServiceProcessRunning();
    // whether the tool package at packagePath is a newer build of the current
    // version than the installed one; asks rpm until it could compare once
    static bool checkComponentBuild(const QString& packagePath);
    // true for rpm 4.12 or later
    static bool getRpmVersion();
    // the server generation from dmidecode (such as "Wex10"): 0 found, 1 not
    static int getServerGeneration(QString& generation);
    // picks the component file of an unpacked bundle level: 0 found, 1 not
    static int findComponentFiles(const QString& directory, QString& componentFile,
                                  int nestingLevel);

    // ---- virtual media and CD-ROM devices -------------------------------------
    // where the controller's virtual medium is mounted (a host path)
    static inline const QString VIRTUAL_MEDIA_MOUNT_POINT = QStringLiteral("/media/kxorqvmediaiso");

    // the drive names of "/proc/sys/dev/cdrom/info" (untouched when unreadable)
    static void getCdromDriveNames(QStringList& names);
    // 0 when the drive is the controller's virtual DVD-ROM (device becomes
    // "/dev/<drive>"), 1 otherwise
    static int findBMXVirtualMediaDevice(QString& device);
    // 0 mounted, 1 when the mount point cannot be created or the mount fails
    static int mountVirtualMedia(const QString& device);
    static bool unmountVirtualMedia(const QString& mountPoint);
    // 0 mounted, 1 not
    static int mountIsoImage(const QString& isoPath, const QString& mountPoint);

    // ---- masking of secrets in logged text ------------------------------------
    // The one masking of every logged text that may quote a command line:
    // "user:password@" of an http(s) URL becomes CREDENTIAL_MASK, and so does
    // the value of every password key (BMXPASSWORD, "-p", "/p" in any ASCII
    // case, with or without a command prefix; any word holding "-p"): what
    // follows its first "=", or the word after it when it has none, and on
    // up to the next parameter key the command-line validators take. Control
    // characters are escaped, so logged text cannot forge a line. Blanks are
    // kept, so the n-th blank-separated word of the result stands for the
    // n-th of the text.
    static QString maskSecrets(const QString& text);
    // the same over an argument vector, each element one argument (it may
    // hold blanks, and a password key's argument is its value to its end);
    // the result is the arguments joined by single blanks
    static QString maskSecrets(const QStringList& arguments);

    // ---- state database -------------------------------------------------------
    // Initialises the process-wide connection pool on the state database,
    // creates the tables of every registered record class and registers
    // "database.log"; always 0.
    static int createStateDatabase();
};

#define ORQ_LOG(level, message) CGlobal::log((level), __FILE__, __LINE__, (message))
#define ORQ_LOG_AUDIT(level, message, auditCodeType) \
    CGlobal::log((level), __FILE__, __LINE__, (message), (auditCodeType))

#endif  // ORQ_CGLOBAL_H
