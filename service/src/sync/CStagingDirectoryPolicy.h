#ifndef ORQ_CSTAGINGDIRECTORYPOLICY_H
#define ORQ_CSTAGINGDIRECTORYPOLICY_H

#include <QString>

// The one answer to whether a staging directory may be used. The directory is
// named by the controller, an import or an administrator, and the agent acts
// on it as root: every step that stages into it, runs anything from it,
// copies or moves into it, empties, recreates or removes it, or writes a file
// in it asks here right before it does so, never trusting an earlier answer.
//
// A directory is usable when
// (a) its path is absolute and clean (absoluteForm() gives it back unchanged)
//     and holds no control character;
// (b) neither that path nor its canonical form is "/", a shared directory,
//     "/opt/orq", "/opt/orq/tmp", "/var/tmp/orq", or what holds one of them,
//     nor a home directory ("/root", "/home/*") or anything below one, and
// (c) neither lies in a system tree ("/etc", "/usr", "/lib*", ..., the install
//     root's bin, vital, data and config folders, "/var" but below "/var/tmp");
//     (b) and (c) are one table beside the policy and apply to the path as the
//     agent names it, before the test root of CPlatform::hostPath is put in
//     front;
// (d) walking from "/" along the real path with lstat, each part is a
//     directory of root or of the effective user that group and others cannot
//     write unless it has the sticky bit; a link among the parts counts only
//     when root owns it and its target passes the same walk, taken part by
//     part as the kernel takes it (a relative target from the link's
//     directory, a ".." to the parent of where the walk has come); the
//     directory itself is no link, and (b) and (c) hold for where the walk
//     leads too;
// (e) the directory is root's or the effective user's and closed to group and
//     others; one that is only readable by others is narrowed to 0700, a
//     missing one is created 0700 (missing parents 0755) when the use allows;
// (f) the agent has adopted it and left STAGING_DIRECTORY_MARKER in it,
//     saying "made" when it created the directory or "found <octal mode>"
//     when it took an empty one (an empty or unreadable marker counts as
//     found, its mode unknown). An empty directory without the marker is
//     taken only when the administrator names it (Use::Adopt) or when it is
//     one of the agent's own fixed directories; one that holds anything but
//     no marker is never adopted, so never staged into, emptied or removed.
//
// A refusal is logged here, once, with its reason ("Staging directory %1 is
// refused: %2"); the caller reports it with its own message and code, and
// may show lastRefusal() beside it. A refused directory is left exactly as
// it was found. What the policy judged is the one resolved path it hands
// back: callers act on that, never on the name again.
class CStagingDirectoryPolicy {
public:
    CStagingDirectoryPolicy() = delete;

    enum class Use {
        Existing,  // run from, read, copy into, write in, empty or remove
        Create,    // stage into: a missing directory is made first
        Adopt,     // as Existing, for the administrator naming the directory:
                   // an empty one without the marker becomes the agent's
    };
    enum class Verdict {
        Usable,      // adopted and safe to act on now
        Missing,     // passes every rule that can be checked but does not
                     // exist (Use::Existing and Use::Adopt; nothing is logged)
        NotAdopted,  // no marker of the agent: it holds entries, or it is
                     // empty and the use may not adopt it
        Refused,     // any other rule fails
    };
    // what letting go of a directory did
    enum class Release {
        Removed,      // the agent made it: it is gone with all it held
        LeftAsFound,  // the agent found it: emptied, unmarked, its mode back
        Failed,       // refused, or something of it could not go
    };

    // The verdict on path for use now. When usable, *realPath (if given) is
    // the checked path to act on, resolved without links: on a host the path
    // where the kernel finds the directory, under the test root in tests
    // (unless a link leads out of it).
    static Verdict check(const QString& path, Use use, QString* realPath = nullptr);
    // check() == Verdict::Usable
    static bool admit(const QString& path, Use use, QString* realPath = nullptr);
    // Empties an adopted directory in place (a refused one is left whole):
    // everything in it goes, hidden entries too, but the marker, so that it
    // stays adopted, 0700 and the agent's. True only when nothing else stands
    // in it afterwards.
    static bool empty(const QString& path);
    // The refusal the last check on this thread logged, with what the user
    // can do about it (empty the directory, or name another); empty when
    // that check did not refuse.
    static QString lastRefusal();
    // Lets go of an adopted directory the agent no longer stages into (a
    // refused one is left whole): one it made is removed with everything in
    // it; one it found is emptied through the descriptor it judged, loses
    // its marker, gets its mode back and stays. When anything of the
    // directory stays that should have gone, the marker stays with it.
    static Release release(const QString& path);
    // Whether rules (a) to (c) alone refuse the path, on the path as given
    // and on its canonical form: nothing is changed on disk, nothing logged.
    // For a directory that is only compared, never acted on.
    static bool isRefusedPath(const QString& path);
    // The path itself when it is absolute and clean (no "." or ".." part, no
    // doubled or trailing "/"), otherwise the clean absolute path it names
    // from the working directory (so never equal to it).
    static QString absoluteForm(const QString& path);
};

#endif  // ORQ_CSTAGINGDIRECTORYPOLICY_H
