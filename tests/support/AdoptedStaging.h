#ifndef ORQ_TESTS_ADOPTEDSTAGING_H
#define ORQ_TESTS_ADOPTEDSTAGING_H

#include <QDir>
#include <QFile>
#include <QString>

#include "constants/BaseConstants.h"

// A staging directory a test lays out before the agent first uses it, made
// one the agent made itself (its marker in it saying "made", as the agent
// leaves it when it makes the directory): only such a directory is staged
// into, run from or emptied, and removed when the setting moves on.
// Returns the directory.
inline QString adoptStagingDirectory(const QString& directory) {
    QDir().mkpath(directory);
    QFile marker(directory + QLatin1Char('/') + STAGING_DIRECTORY_MARKER);
    if (!marker.exists() && marker.open(QIODevice::WriteOnly)) {
        marker.write("made");
    }
    return directory;
}

#endif  // ORQ_TESTS_ADOPTEDSTAGING_H
