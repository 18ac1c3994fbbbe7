// The staging-directory policy: the table of directories a staging directory
// may never be or lie in, the walk along the real path, and the adoption.

#include "sync/CStagingDirectoryPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <cerrno>
#include <climits>

#include "constants/BaseConstants.h"
#include "global/CFileDescriptor.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"
#include "platform/CPlatform.h"
#include "sync/CPlainFileName.h"

namespace {

// ---- (b) and (c): the protected directories --------------------------------------

// how a row of the table protects its directory
enum class Guard {
    Itself,  // the directory and every directory that holds it
    Tree,    // the directory and everything below it
    Below,   // everything below it, except what lies below `except`
};

struct ProtectedDirectory {
    QString path;  // "*" stands for any one name, "lib*" for any name so begun
    Guard guard;
    QString what;
    QString except;
};

const QString kSystemDirectory = QStringLiteral("a system directory");
const QString kHomeDirectory = QStringLiteral("a home directory");
const QString kInstallDirectory = QStringLiteral("the install root or one of its folders");

QString installFolder(const QString& name) {
    return QDir::cleanPath(INSTALL_ROOT_PATH + name);
}

// The directories a staging directory may never be or lie in, as the agent
// names them: emptying one, or staging root's programs in a place others
// share, would wreck the host or hand it to someone else.
const QList<ProtectedDirectory>& protectedDirectories() {
    static const QList<ProtectedDirectory> table = {
        // shared directories
        {QStringLiteral("/"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/bin"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/boot"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/dev"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/etc"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/home"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/lib*"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/media"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/mnt"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/opt"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/proc"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/run"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/sbin"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/srv"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/sys"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/tmp"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/usr"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/var"), Guard::Itself, kSystemDirectory, {}},
        {QStringLiteral("/var/tmp"), Guard::Itself, kSystemDirectory, {}},
        // home directories
        {QStringLiteral("/root"), Guard::Itself, kHomeDirectory, {}},
        {QStringLiteral("/home/*"), Guard::Itself, kHomeDirectory, {}},
        // the agent's own: its install root, its temporary directory and the
        // old default's parent in world-writable "/var/tmp"
        {installFolder(QString()), Guard::Itself, kInstallDirectory, {}},
        {TOOL_TEMP_DIRECTORY_PATH, Guard::Itself, kInstallDirectory, {}},
        {QStringLiteral("/var/tmp/orq"), Guard::Itself, kInstallDirectory, {}},
        // system trees
        {QStringLiteral("/bin"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/boot"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/dev"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/etc"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/lib*"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/proc"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/run"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/sbin"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/sys"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/usr"), Guard::Tree, kSystemDirectory, {}},
        {QStringLiteral("/var"), Guard::Below, kSystemDirectory, QStringLiteral("/var/tmp")},
        // the agent's program, records, data and configuration
        {QDir::cleanPath(TOOL_BIN_DIRECTORY_PATH), Guard::Tree, kInstallDirectory, {}},
        {VITAL_DIRECTORY_PATH, Guard::Tree, kInstallDirectory, {}},
        {installFolder(QStringLiteral("data")), Guard::Tree, kInstallDirectory, {}},
        {installFolder(QStringLiteral("config")), Guard::Tree, kInstallDirectory, {}},
        {QStringLiteral("/usr/local/orq"), Guard::Tree, kInstallDirectory, {}},
        // what lies in a home is its user's: root's ".ssh" is a login
        {QStringLiteral("/root"), Guard::Tree, kHomeDirectory, {}},
        {QStringLiteral("/home"), Guard::Tree, kHomeDirectory, {}},
    };
    return table;
}

QStringList partsOf(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool partMatches(const QString& pattern, const QString& name) {
    if (pattern == QLatin1String("*")) {
        return true;
    }
    if (pattern.endsWith(QLatin1Char('*'))) {
        return name.startsWith(pattern.chopped(1));
    }
    return name == pattern;
}

// whether the first count parts of path match those of pattern
bool leadingPartsMatch(const QStringList& pattern, const QStringList& path, int count) {
    for (int i = 0; i < count; ++i) {
        if (!partMatches(pattern.at(i), path.at(i))) {
            return false;
        }
    }
    return true;
}

// why the table refuses a clean absolute path the agent names; empty when it
// does not
QString tableRefusal(const QString& named) {
    const QStringList parts = partsOf(named);
    for (const ProtectedDirectory& row : protectedDirectories()) {
        const QStringList pattern = partsOf(row.path);
        switch (row.guard) {
            case Guard::Itself:
                if (parts.size() <= pattern.size() &&
                    leadingPartsMatch(pattern, parts, parts.size())) {
                    return (parts.size() == pattern.size() ? QStringLiteral("it is %1")
                                                           : QStringLiteral("it holds %1"))
                        .arg(row.what);
                }
                break;
            case Guard::Tree:
                if (parts.size() >= pattern.size() &&
                    leadingPartsMatch(pattern, parts, pattern.size())) {
                    return (parts.size() == pattern.size() ? QStringLiteral("it is %1")
                                                           : QStringLiteral("it lies in %1"))
                        .arg(row.what);
                }
                break;
            case Guard::Below: {
                const QStringList except = partsOf(row.except);
                const bool belowExcept =
                    parts.size() > except.size() && leadingPartsMatch(except, parts, except.size());
                if (parts.size() > pattern.size() &&
                    leadingPartsMatch(pattern, parts, pattern.size()) && !belowExcept) {
                    return QStringLiteral("it lies in %1").arg(row.what);
                }
                break;
            }
        }
    }
    return QString();
}

// the path under the test root as the agent names it; a test root reached
// through a link counts as the root too
QString namedForm(const QString& hostPath) {
    const QString named = CPlatform::agentPath(hostPath);
    const QString root = CPlatform::root();
    if (named != hostPath || root.isEmpty()) {
        return named;
    }
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalRoot == QLatin1String("/")) {
        return named;
    }
    if (hostPath == canonicalRoot) {
        return QStringLiteral("/");
    }
    return hostPath.startsWith(canonicalRoot + QLatin1Char('/'))
               ? hostPath.mid(canonicalRoot.size())
               : named;
}

// the canonical form of a host path whose end may not exist yet: the deepest
// existing directory resolved, the rest appended
QString canonicalForm(const QString& hostPath) {
    QString existing = hostPath;
    QStringList rest;
    while (!existing.isEmpty()) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty()) {
            if (rest.isEmpty()) {
                return resolved;
            }
            return (resolved == QLatin1String("/") ? QString() : resolved) + QLatin1Char('/') +
                   rest.join(QLatin1Char('/'));
        }
        if (existing == QLatin1String("/")) {
            break;
        }
        const QFileInfo info(existing);
        rest.prepend(info.fileName());
        existing = info.path();
    }
    return hostPath;
}

bool isAbsoluteAndClean(const QString& path) {
    // a NUL would end the name the file system is given, and any control
    // character forges lines where the path is shown; Qt takes a name
    // beginning ":" for an absolute resource path, the file system does not
    if (!path.startsWith(QLatin1Char('/')) || PrintableText::holdsControl(path) ||
        CStagingDirectoryPolicy::absoluteForm(path) != path) {
        return false;
    }
    const QStringList parts = partsOf(path);
    return !parts.contains(QStringLiteral(".")) && !parts.contains(QStringLiteral(".."));
}

// a path the file system can name whole, its marker included
bool fitsTheFileSystem(const QString& hostPath) {
    for (const QString& part : partsOf(hostPath)) {
        if (QFile::encodeName(part).size() > NAME_MAX) {
            return false;
        }
    }
    const QString marker = hostPath + QLatin1Char('/') + STAGING_DIRECTORY_MARKER;
    return QFile::encodeName(marker).size() < PATH_MAX;
}

// rules (a) to (c); empty when they pass
QString pathRefusal(const QString& path) {
    if (path.trimmed().isEmpty()) {
        return QStringLiteral("no directory is named");
    }
    if (!isAbsoluteAndClean(path)) {
        // what a relative path names depends on the working directory
        return PrintableText::holdsControl(path) ? QStringLiteral("it holds a control character")
                                                 : QStringLiteral("it is not an absolute path");
    }
    const QString named = CPlatform::agentPath(path);
    if (!fitsTheFileSystem(CPlatform::hostPath(named))) {
        return QStringLiteral("it is too long a path");
    }
    QString reason = tableRefusal(named);
    if (reason.isEmpty()) {
        // where its links lead: "/opt/links/etc" may be "/etc"
        const QString canonical = namedForm(canonicalForm(CPlatform::hostPath(named)));
        if (canonical != named) {
            reason = tableRefusal(canonical);
        }
    }
    return reason;
}

// ---- (d) and (e): the walk and the directory itself ------------------------------

// the links followed in one walk, as the kernel allows
constexpr int kMaxLinks = 40;
constexpr mode_t kStagingDirectoryMode = S_IRWXU;
constexpr mode_t kParentDirectoryMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
constexpr mode_t kMarkerMode = S_IRUSR | S_IWUSR;

bool isOurs(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

QByteArray nameOf(const QString& path) {
    return QFile::encodeName(path);
}

QString childOf(const QString& directory, const QString& name) {
    return directory == QLatin1String("/") ? QLatin1Char('/') + name
                                           : directory + QLatin1Char('/') + name;
}

// A part of the path that someone else can change: whatever lies below it is
// then theirs to swap. Empty when the part may stand in the path.
QString partRefusal(const QString& path, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("%1 is not a directory").arg(path);
    }
    if (!isOurs(info.st_uid)) {
        return QStringLiteral("%1 belongs to another user").arg(path);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return QStringLiteral("group or others may write %1").arg(path);
    }
    return QString();
}

struct Walk {
    QString resolved;     // the real path of what exists, without links
    QStringList missing;  // the parts that do not exist yet, in order
    QString reason;       // why the walk refuses the path
    int links = 0;
};

bool walkParts(QString current, const QStringList& parts, bool isLinkTarget, Walk& walk);

// "/" itself, where every absolute walk begins
bool walkFromRoot(const QStringList& parts, bool isLinkTarget, Walk& walk) {
    struct stat info;
    if (::lstat("/", &info) != 0) {
        walk.reason = QStringLiteral("/ cannot be examined");
        return false;
    }
    walk.reason = partRefusal(QStringLiteral("/"), info);
    return walk.reason.isEmpty() && walkParts(QStringLiteral("/"), parts, isLinkTarget, walk);
}

// Follows a link among the parts of a path as the kernel does: a relative
// target is taken from the link's own directory, and its parts are walked
// one by one, so a ".." after a further link leads to the parent of where
// that link led, never to what the target's text would suggest. False with
// the reason set.
bool followLink(const QString& link, const struct stat& info, QString& current, Walk& walk) {
    if (info.st_uid != 0) {
        walk.reason = QStringLiteral("%1 is a link root does not own").arg(link);
        return false;
    }
    if (++walk.links > kMaxLinks) {
        walk.reason = QStringLiteral("%1 leads through too many links").arg(link);
        return false;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(nameOf(link).constData(), target, sizeof(target) - 1);
    if (length <= 0) {
        walk.reason = QStringLiteral("%1 cannot be examined").arg(link);
        return false;
    }
    const QString text = QFile::decodeName(QByteArray(target, int(length)));
    Walk inner;
    inner.links = walk.links;
    const bool followed = text.startsWith(QLatin1Char('/'))
                              ? walkFromRoot(partsOf(text), true, inner)
                              : walkParts(current, partsOf(text), true, inner);
    if (!followed) {
        walk.reason = inner.reason;
        return false;
    }
    walk.links = inner.links;
    current = inner.resolved;
    return true;
}

// Walks parts from current, a link-free directory whose every ancestor the
// walk has judged, with lstat. A link target must exist whole; the staging
// directory's own last part may be missing (and so may what follows) but is
// never a link. Its owner and mode are the caller's to judge.
bool walkParts(QString current, const QStringList& parts, bool isLinkTarget, Walk& walk) {
    struct stat info;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        const bool itself = !isLinkTarget && i == parts.size() - 1;
        // only a link target holds these (the path itself is clean); the
        // parent of a link-free directory is its real parent, judged already
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            current = QFileInfo(current).path();
            continue;
        }
        const QString next = childOf(current, part);
        if (::lstat(nameOf(next).constData(), &info) != 0) {
            if (errno == ENOENT && !isLinkTarget) {
                walk.resolved = current;
                walk.missing = parts.mid(i);
                return true;
            }
            walk.reason = errno == ENOENT
                              ? QStringLiteral("a link leads to %1, which is missing").arg(next)
                              : QStringLiteral("%1 cannot be examined").arg(next);
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            if (itself) {
                walk.reason = QStringLiteral("it is a symbolic link");
                return false;
            }
            if (!followLink(next, info, current, walk)) {
                return false;
            }
            continue;
        }
        if (itself) {
            if (!S_ISDIR(info.st_mode)) {
                walk.reason = QStringLiteral("it is not a directory");
                return false;
            }
        } else {
            walk.reason = partRefusal(next, info);
            if (!walk.reason.isEmpty()) {
                return false;
            }
        }
        current = next;
    }
    walk.resolved = current;
    return true;
}

// Makes the missing parts below the resolved directory: parents 0755, the
// staging directory itself 0700. A part another process made meanwhile is
// judged like any found one; *created tells whether the last one is ours.
QString createMissing(const Walk& walk, QString* real, bool* created) {
    QString current = walk.resolved;
    *created = false;
    for (int i = 0; i < walk.missing.size(); ++i) {
        const bool itself = i == walk.missing.size() - 1;
        current = childOf(current, walk.missing.at(i));
        const QByteArray name = nameOf(current);
        const mode_t mode = itself ? kStagingDirectoryMode : kParentDirectoryMode;
        if (::mkdir(name.constData(), mode) != 0) {
            if (errno != EEXIST) {
                return QStringLiteral("it cannot be created");
            }
            struct stat info;
            if (!itself && (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode))) {
                return QStringLiteral("%1 changed while it was created").arg(current);
            }
            if (!itself) {
                const QString reason = partRefusal(current, info);
                if (!reason.isEmpty()) {
                    return reason;
                }
            }
            continue;
        }
        if (itself) {
            *created = true;
            continue;
        }
        // whatever the umask took away: parents are 0755
        const CFileDescriptor fd(
            ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || ::fchmod(fd.get(), mode) != 0) {
            return QStringLiteral("%1 cannot be made 0755").arg(current);
        }
    }
    *real = current;
    return QString();
}

bool isEmptyDirectory(int fd) {
    const int listing = ::dup(fd);
    if (listing < 0) {
        return false;
    }
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(directory);
    return empty;
}

using Verdict = CStagingDirectoryPolicy::Verdict;

// ---- (f): the marker ------------------------------------------------------------

// how a directory without the marker may become the agent's
enum class Adoption {
    Made,        // the policy has just made it
    OwnDefault,  // the default: an earlier version staged into it unmarked
    Empty,       // found empty: named by the administrator, or a fixed one
                 // of the agent's own
    None,        // only a marked directory is the agent's
};

// what the marker says: the agent made the directory, or found it (with the
// mode it had, or -1 when that is unknown)
const QByteArray kMarkerMade = QByteArrayLiteral("made");
const QByteArray kMarkerFound = QByteArrayLiteral("found ");
// more than any marker the agent writes holds
constexpr int kMaxMarkerBytes = 64;
// the modes a found directory may get back: never one open to the group's
// or others' writes, which the policy never adopts
constexpr mode_t kRestorableModes = 07755;

struct Marker {
    bool made = false;
    int foundMode = -1;
};

QByteArray markerContent(Adoption adoption, mode_t foundMode) {
    if (adoption == Adoption::Made) {
        return kMarkerMade;
    }
    return kMarkerFound + QByteArray::number(foundMode & 07777, 8).rightJustified(4, '0');
}

// a new marker in the directory fd is open on; false when none could be
// written whole (nothing is left then)
bool writeMarker(int fd, const QByteArray& content) {
    const QByteArray marker = nameOf(STAGING_DIRECTORY_MARKER);
    const CFileDescriptor file(::openat(
        fd, marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMarkerMode));
    if (file.get() < 0) {
        return false;
    }
    if (!CFileDescriptor::writeAll(file.get(), content.constData(), content.size(), nullptr)) {
        (void)::unlinkat(fd, marker.constData(), 0);
        return false;
    }
    return true;
}

// The marker of the directory fd is open on, judged already a plain file of
// the agent. Anything but "made" counts as found; a mode is taken only in
// the form the agent writes.
Marker readMarker(int fd) {
    Marker marker;
    const CFileDescriptor file(::openat(fd, nameOf(STAGING_DIRECTORY_MARKER).constData(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char buffer[kMaxMarkerBytes];
    const ssize_t length = file.get() < 0 ? -1 : ::read(file.get(), buffer, sizeof(buffer));
    if (length <= 0) {
        return marker;
    }
    const QByteArray content = QByteArray(buffer, int(length)).trimmed();
    if (content == kMarkerMade) {
        marker.made = true;
    } else if (content.startsWith(kMarkerFound)) {
        const QByteArray digits = content.mid(kMarkerFound.size());
        bool ok = false;
        const uint mode = digits.toUInt(&ok, 8);
        if (ok && !digits.isEmpty() && digits.size() <= 4 && (mode & ~kRestorableModes) == 0) {
            marker.foundMode = int(mode);
        }
    }
    return marker;
}

// what the user can do about a refused directory
const QString kNotAdoptedAdvice =
    QStringLiteral("Empty the directory or name another staging directory");
const QString kNotNamedAdvice =
    QStringLiteral("Name it with orq -set stagingdirectory=... for the agent to take it");
const QString kRefusedAdvice = QStringLiteral("Name another staging directory");

// (e) and (f) on the directory itself, through one descriptor so that what
// is judged is what is changed; fd is left open on it. advice is set for a
// directory not adopted.
Verdict judgeDirectory(const QString& path, Adoption adoption, QString& reason, QString& advice,
                       CFileDescriptor& fd) {
    fd.reset(::open(nameOf(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        reason = errno == ELOOP     ? QStringLiteral("it is a symbolic link")
                 : errno == ENOTDIR ? QStringLiteral("it is not a directory")
                                    : QStringLiteral("it cannot be examined");
        return Verdict::Refused;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        reason = QStringLiteral("it cannot be examined");
        return Verdict::Refused;
    }
    if (!isOurs(info.st_uid)) {
        reason = QStringLiteral("it belongs to another user");
        return Verdict::Refused;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // what others may have put there while it was open stays there
        reason = QStringLiteral("group or others may write it");
        return Verdict::Refused;
    }
    const QByteArray marker = nameOf(STAGING_DIRECTORY_MARKER);
    struct stat markerInfo;
    if (::fstatat(fd.get(), marker.constData(), &markerInfo, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(markerInfo.st_mode) || !isOurs(markerInfo.st_uid)) {
            reason = QStringLiteral("its marker %1 is not a plain file of the agent")
                         .arg(STAGING_DIRECTORY_MARKER);
            return Verdict::Refused;
        }
    } else if (errno != ENOENT) {
        reason = QStringLiteral("it cannot be examined");
        return Verdict::Refused;
    } else {
        // a data disk, a mount point or someone's folder passes every rule
        // above: only a directory the agent made, its own default, or an
        // empty one the administrator named becomes the agent's
        const bool takesAny = adoption == Adoption::Made || adoption == Adoption::OwnDefault;
        if (!takesAny && !isEmptyDirectory(fd.get())) {
            reason = QStringLiteral("it holds files and no marker %1 of the agent")
                         .arg(STAGING_DIRECTORY_MARKER);
            advice = kNotAdoptedAdvice;
            return Verdict::NotAdopted;
        }
        if (adoption == Adoption::None) {
            reason =
                QStringLiteral("it holds no marker %1 of the agent").arg(STAGING_DIRECTORY_MARKER);
            advice = kNotNamedAdvice;
            return Verdict::NotAdopted;
        }
        if (!writeMarker(fd.get(), markerContent(adoption, info.st_mode))) {
            reason =
                QStringLiteral("its marker %1 cannot be written").arg(STAGING_DIRECTORY_MARKER);
            return Verdict::Refused;
        }
    }
    if ((info.st_mode & 07777) != kStagingDirectoryMode &&
        ::fchmod(fd.get(), kStagingDirectoryMode) != 0) {
        reason = QStringLiteral("it cannot be made 0700");
        return Verdict::Refused;
    }
    return Verdict::Usable;
}

// the resolved host path as the caller names host paths: a test root that
// is reached through a link keeps the name it was given
QString hostForm(const QString& resolved) {
    const QString root = CPlatform::root();
    const QString canonicalRoot = root.isEmpty() ? root : QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalRoot == root || canonicalRoot == QLatin1String("/")) {
        return resolved;
    }
    if (resolved == canonicalRoot) {
        return root;
    }
    return resolved.startsWith(canonicalRoot + QLatin1Char('/'))
               ? root + resolved.mid(canonicalRoot.size())
               : resolved;
}

// how a directory that stands there without the marker may be taken: the
// agent's own fixed directories (the default, the offline deploy's) are
// taken as found, any other only when the administrator names it
Adoption adoptionOfFound(const QString& path, CStagingDirectoryPolicy::Use use) {
    const QString named = CPlatform::agentPath(path);
    if (named == DEFAULT_STAGING_DIRECTORY_PATH) {
        // it lies in the agent's own temporary directory, which only root
        // writes: an earlier version made it and staged into it before it
        // left markers, so what it holds is the agent's own
        return Adoption::OwnDefault;
    }
    return named == OFFLINE_STAGING_DIRECTORY_PATH || use == CStagingDirectoryPolicy::Use::Adopt
               ? Adoption::Empty
               : Adoption::None;
}

// the refusal of the last check on this thread, with its advice
thread_local QString t_lastRefusal;

// The verdict on path for use now, and when usable the one resolved,
// link-free host path every rule was applied to, with fd open on it.
Verdict decide(const QString& path, CStagingDirectoryPolicy::Use use, QString& resolved,
               CFileDescriptor& fd) {
    QString reason = pathRefusal(path);
    QString advice = kRefusedAdvice;
    Verdict verdict = Verdict::Refused;
    Walk walk;
    if (reason.isEmpty() &&
        !walkFromRoot(partsOf(CPlatform::hostPath(CPlatform::agentPath(path))), false, walk)) {
        reason = walk.reason;
    }
    QString checked = walk.resolved;
    for (const QString& part : walk.missing) {
        checked = childOf(checked, part);
    }
    if (reason.isEmpty()) {
        // the table again on where the walk itself leads
        reason = tableRefusal(namedForm(checked));
    }
    if (reason.isEmpty()) {
        bool created = false;
        if (walk.missing.isEmpty()) {
            verdict = judgeDirectory(checked, adoptionOfFound(path, use), reason, advice, fd);
        } else if (use != CStagingDirectoryPolicy::Use::Create) {
            verdict = Verdict::Missing;
        } else {
            QString made;
            reason = createMissing(walk, &made, &created);
            if (reason.isEmpty()) {
                // one another process made meanwhile is a found one
                verdict =
                    judgeDirectory(made, created ? Adoption::Made : adoptionOfFound(path, use),
                                   reason, advice, fd);
            }
        }
    }
    t_lastRefusal.clear();
    if (verdict == Verdict::Refused || verdict == Verdict::NotAdopted) {
        const QString line =
            QStringLiteral("Staging directory %1 is refused: %2")
                .arg(CPlainFileName::printable(path), CPlainFileName::printable(reason));
        ORQ_LOG(LogLevel::Error, line);
        t_lastRefusal = QStringLiteral("%1. %2").arg(line, advice);
    } else if (verdict == Verdict::Usable) {
        resolved = hostForm(checked);
    }
    return verdict;
}

}  // namespace

QString CStagingDirectoryPolicy::absoluteForm(const QString& path) {
    // not QDir::absoluteFilePath: it leaves a Qt resource name (":x") as it is
    return QDir::cleanPath(
        path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

bool CStagingDirectoryPolicy::isRefusedPath(const QString& path) {
    return !pathRefusal(path).isEmpty();
}

CStagingDirectoryPolicy::Verdict CStagingDirectoryPolicy::check(const QString& path, Use use,
                                                                QString* realPath) {
    QString resolved;
    CFileDescriptor fd;
    const Verdict verdict = decide(path, use, resolved, fd);
    if (verdict == Verdict::Usable && realPath != nullptr) {
        *realPath = resolved;
    }
    return verdict;
}

bool CStagingDirectoryPolicy::admit(const QString& path, Use use, QString* realPath) {
    return check(path, use, realPath) == Verdict::Usable;
}

QString CStagingDirectoryPolicy::lastRefusal() {
    return t_lastRefusal;
}

bool CStagingDirectoryPolicy::empty(const QString& path) {
    QString resolved;
    CFileDescriptor fd;
    if (decide(path, Use::Existing, resolved, fd) != Verdict::Usable) {
        return false;
    }
    // in place, through the descriptor that was judged: the directory stays
    // the agent's, private and marked, whatever the umask
    return CGlobal::emptyDirectoryAt(fd.get(), nameOf(STAGING_DIRECTORY_MARKER));
}

CStagingDirectoryPolicy::Release CStagingDirectoryPolicy::release(const QString& path) {
    QString resolved;
    CFileDescriptor fd;
    if (decide(path, Use::Existing, resolved, fd) != Verdict::Usable) {
        return Release::Failed;
    }
    const QByteArray marker = nameOf(STAGING_DIRECTORY_MARKER);
    const Marker said = readMarker(fd.get());
    // the marker stays until nothing else does: what stays is still the
    // agent's
    if (!CGlobal::emptyDirectoryAt(fd.get(), marker)) {
        return Release::Failed;
    }
    if (!said.made) {
        // a directory the agent did not make (a mount point, someone's
        // folder that was empty) stays as it was found
        if (::unlinkat(fd.get(), marker.constData(), 0) != 0) {
            return Release::Failed;
        }
        if (said.foundMode >= 0 && ::fchmod(fd.get(), mode_t(said.foundMode)) != 0) {
            ORQ_LOG(LogLevel::Warn,
                    QStringLiteral("Staging directory %1 could not get its mode %2 back")
                        .arg(CPlainFileName::printable(path), QString::number(said.foundMode, 8)));
        }
        return Release::LeftAsFound;
    }
    // the entry in its parent is removed only while it is the directory
    // judged
    const QFileInfo entry(resolved);
    const CFileDescriptor parent(
        ::open(nameOf(entry.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray name = nameOf(entry.fileName());
    struct stat judged;
    struct stat named;
    if (parent.get() >= 0 && ::fstat(fd.get(), &judged) == 0 &&
        ::fstatat(parent.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        judged.st_dev == named.st_dev && judged.st_ino == named.st_ino &&
        ::unlinkat(fd.get(), marker.constData(), 0) == 0) {
        if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0) {
            return Release::Removed;
        }
        // something came in meanwhile
        (void)writeMarker(fd.get(), kMarkerMade);
    }
    return Release::Failed;
}
