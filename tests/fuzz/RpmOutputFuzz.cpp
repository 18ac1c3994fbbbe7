// Arbitrary answers of rpm fed to the readers of the package verification:
// the verdict lines of a checksig run, the verdict of one package, and the
// Signature field of a package's header. Nothing rpm did not print for a
// package given may pass it; nothing may crash, hang or leak.
//
// Input: the answer's bytes (UTF-8). The packages asked about are
// "/s/a.rpm" and "/s/b.rpm".
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "constants/PackageSignatureConstants.h"
#include "update/CRpmOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString output =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList paths = {QStringLiteral("/s/a.rpm"), QStringLiteral("/s/b.rpm")};
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& path : CRpmOutput::acceptedPackages(output, paths)) {
        if (!paths.contains(path)) {
            std::abort();
        }
    }
    if (CRpmOutput::signatureAccepted(output, paths.first()) &&
        (!output.startsWith(paths.first() + QLatin1Char(':')) ||
         output.contains(QLatin1String("NOT OK")))) {
        std::abort();
    }
    const QString field = CRpmOutput::signatureField(output);
    if (!field.isEmpty() && (lines.count(field) < 1 || !field.contains(QLatin1Char(':')))) {
        std::abort();
    }
    if (CRpmOutput::keyIdOf(field).contains(QLatin1Char(' '))) {
        std::abort();
    }
    return 0;
}
