#ifndef ORQ_CSTAGINGDIRECTORYFILE_H
#define ORQ_CSTAGINGDIRECTORYFILE_H

#include <QByteArray>
#include <QString>

// A file of the agent's own in a staging directory (the exported inventory,
// the manager's message catalogue), reached at the moment of use through
// the staging-directory policy: the directory is checked and opened, and
// the file is opened relative to that descriptor without following a link.
// A refused directory is left exactly as it was found (the policy logs why).
class CStagingDirectoryFile {
public:
    CStagingDirectoryFile() = delete;

    enum class Outcome {
        Done,
        NoDirectory,  // the directory does not exist (nothing is created)
        Refused,      // the policy refuses the directory, or it changed since
        NoFile,       // read: the directory holds no such file
        Failed,       // the file could not be written or read, or is no
                      // regular file of its own (a link, a fifo)
    };

    // Replaces name in the existing directory with data (mode 0600): written
    // to a new file beside it and renamed over it, so a failed write leaves
    // the old file whole.
    static Outcome write(const QString& directory, const QString& name, const QByteArray& data);
    // The whole content of name in the existing directory.
    static Outcome read(const QString& directory, const QString& name, QByteArray& content);
    // The agent's own folder name in the existing directory, made 0700 when
    // missing, and emptied through descriptors (a link in it goes as a link).
    // A link or a folder that is not the agent's alone in its place is
    // refused (Failed) and left as it is.
    static Outcome emptySubdirectory(const QString& directory, const QString& name);
};

#endif  // ORQ_CSTAGINGDIRECTORYFILE_H
