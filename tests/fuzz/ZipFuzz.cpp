// Zip extraction: the archive's bytes in a file under the root, extracted
// into a directory beside it. Nothing may be written outside that directory
// (outside the root the write guard stops the run; inside it the check
// below looks).

#include <QDir>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "global/CGlobal.h"

namespace {

QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QString root = CFuzzRoot::path();
    const QString archive =
        CFuzzRoot::writeFile(root + QStringLiteral("/in/bundle.zip"), input.bytes());
    QDir().mkpath(root + QStringLiteral("/out/target"));

    CGlobal::extractZipFile(archive, root + QStringLiteral("/out/target"));

    const QStringList top = entriesOf(root);
    ORQ_FUZZ_CHECK(
        top == QStringList({QStringLiteral("in"), QStringLiteral("out"), QStringLiteral("tmp")}),
        top.join(QLatin1Char(' ')));
    const QStringList beside = entriesOf(root + QStringLiteral("/out")) +
                               entriesOf(root + QStringLiteral("/in")) +
                               entriesOf(root + QStringLiteral("/tmp"));
    ORQ_FUZZ_CHECK(beside == QStringList({QStringLiteral("target"), QStringLiteral("bundle.zip")}),
                   beside.join(QLatin1Char(' ')));
    return 0;
}
