// A staging directory as the controller, an import or a user names it,
// through the staging-directory policy under the private root: a path it
// accepts is absolute and clean, and whatever it makes lies below the root
// (the write guard aborts otherwise), private and marked.

#include <sys/stat.h>

#include <QFileInfo>

#include "CFuzzRoot.h"
#include "constants/BaseConstants.h"
#include "sync/CStagingDirectoryPolicy.h"

namespace {

// a few real directories for the walk to meet: a private one, a shared one
// with the sticky bit, one open to all and a link of root's
void layTree() {
    CFuzzRoot::writeFile(CFuzzRoot::hostPath(QStringLiteral("/data/real/file")), "f");
    CFuzzRoot::writeFile(CFuzzRoot::hostPath(QStringLiteral("/var/tmp/keep")), "k");
    CFuzzRoot::writeFile(CFuzzRoot::hostPath(QStringLiteral("/open/keep")), "k");
    ::chmod(QFile::encodeName(CFuzzRoot::hostPath(QStringLiteral("/var/tmp"))).constData(), 01777);
    ::chmod(QFile::encodeName(CFuzzRoot::hostPath(QStringLiteral("/open"))).constData(), 0777);
    QFile::link(CFuzzRoot::hostPath(QStringLiteral("/data/real")),
                CFuzzRoot::hostPath(QStringLiteral("/data/via")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    layTree();
    const QString path = input.text();
    const bool refused = CStagingDirectoryPolicy::isRefusedPath(path);
    if (!refused &&
        (CStagingDirectoryPolicy::absoluteForm(path) != path || path.contains(QChar(0)))) {
        __builtin_trap();
    }
    QString real;
    const CStagingDirectoryPolicy::Verdict verdict =
        CStagingDirectoryPolicy::check(path, CStagingDirectoryPolicy::Use::Create, &real);
    if (verdict != CStagingDirectoryPolicy::Verdict::Usable) {
        return 0;
    }
    // what the path rules refuse is never usable
    if (refused || !real.startsWith(CFuzzRoot::path() + QLatin1Char('/'))) {
        __builtin_trap();
    }
    struct stat info;
    if (::lstat(QFile::encodeName(real).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_mode & 07777) != 0700 ||
        !QFileInfo(real + QLatin1Char('/') + STAGING_DIRECTORY_MARKER).isFile()) {
        __builtin_trap();
    }
    return 0;
}
