#ifndef ORQ_TESTS_TARTOOL_H
#define ORQ_TESTS_TARTOOL_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "HostCommand.h"

// The host's tar as the maker of test archives, with the entries a hostile
// archive may hold: names are stored as given (absolute names and ".." parts
// too), links, hard links and pipes as what they are.
namespace TarTool {

struct Member {
    enum Kind { File, Directory, SymLink, HardLink, Pipe };
    QString name;
    QByteArray content;
    Kind kind = File;
    // what a link points to (a hard link: another member's name)
    QString target;
};

// Builds each member below the scratch directory (an absolute name at its
// own place) and archives them in order, gzip-compressed.
inline bool make(const QString& scratchDir, const QString& archivePath,
                 const QList<Member>& members) {
    QDir().mkpath(scratchDir);
    QDir().mkpath(QFileInfo(archivePath).absolutePath());
    const QDir scratch(scratchDir);
    QStringList names;
    for (const Member& member : members) {
        const QString path = QDir::cleanPath(scratch.absoluteFilePath(member.name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        bool made = false;
        switch (member.kind) {
            case Member::File: {
                QFile file(path);
                made = file.open(QIODevice::WriteOnly) && file.write(member.content) >= 0;
                break;
            }
            case Member::Directory:
                made = QDir().mkpath(path);
                break;
            case Member::SymLink:
                made = ::symlink(QFile::encodeName(member.target).constData(),
                                 QFile::encodeName(path).constData()) == 0;
                break;
            case Member::HardLink:
                made =
                    ::link(QFile::encodeName(scratch.absoluteFilePath(member.target)).constData(),
                           QFile::encodeName(path).constData()) == 0;
                break;
            case Member::Pipe:
                made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
                break;
        }
        if (!made) {
            ADD_FAILURE() << "cannot make " << path.toStdString();
            return false;
        }
        names << member.name;
    }
    QProcess tar;
    tar.setWorkingDirectory(scratchDir);
    tar.start(QStringLiteral("tar"),
              QStringList{QStringLiteral("-czPf"), archivePath, QStringLiteral("--no-recursion"),
                          QStringLiteral("--")} +
                  names);
    const ::testing::AssertionResult ended = commandEnded(tar, 60000);
    if (!ended || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        ADD_FAILURE() << "tar: "
                      << (ended ? tar.readAllStandardError().toStdString() : ended.message());
        return false;
    }
    return true;
}

}  // namespace TarTool

#endif  // ORQ_TESTS_TARTOOL_H
