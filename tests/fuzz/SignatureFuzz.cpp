// Signature files of a bundle: the signed data, the detached signature (raw
// or Base64) and the certificate (PEM or DER), each from the bundle. The
// input holds the three, separated by kPartSeparator.

#include <QByteArrayList>

#include "CFuzzRoot.h"
#include "global/CGlobal.h"

namespace {

const QByteArray kPartSeparator = QByteArrayLiteral("--orq-part--");

// the input cut at each separator
QByteArrayList parts(const QByteArray& input) {
    QByteArrayList result;
    int start = 0;
    for (int at = input.indexOf(kPartSeparator); at >= 0;
         at = input.indexOf(kPartSeparator, start)) {
        result << input.mid(start, at - start);
        start = at + kPartSeparator.size();
    }
    result << input.mid(start);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QByteArrayList files = parts(input.bytes());
    const QString directory = CFuzzRoot::path() + QStringLiteral("/bundle/");
    const QString signedFile = CFuzzRoot::writeFile(directory + "hashes.txt", files.value(0));
    const QString signature = CFuzzRoot::writeFile(directory + "hashes.sig", files.value(1));
    const QString certificate = CFuzzRoot::writeFile(directory + "signer.pem", files.value(2));
    CGlobal::verifySignatureFile(signedFile, signature, certificate, true);
    return 0;
}
