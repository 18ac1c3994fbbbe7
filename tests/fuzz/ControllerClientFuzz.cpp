// The controller client's readers of what the controller and its callers
// hand it, chosen by the first byte: 0 the ETag of a reply's headers (one
// "name: value" per line), 1 a firmware version text, 2 a blob-store command
// text, 3 a component name and its repository path.
//
// Input: the selector byte, then the text.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <cstdint>

#include "FuzzCheck.h"
#include "controller/CRedfishLib.h"
#include "core/HttpResponse.h"

namespace {

// Builds a header list from the text, then requires the tag found in it to be free of double
// quotes and to be part of one of the values stored.
void eTag(const QByteArray& text) {
    kxsrv::HttpHeaderList headers;
    QByteArrayList values;
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        // A colon at index 0 would give an empty name, so ":x" is skipped just like a line with no
        // colon.
        if (colon <= 0) {
            continue;
        }
        headers.Add(kxsrv::TextBuffer(line.left(colon).constData()),
                    kxsrv::TextBuffer(line.mid(colon + 1).constData()));
        // Read back from the list, so the tag is compared with what the list holds and not with
        // the raw line.
        values << QByteArray(headers.At(headers.Count() - 1).second.data);
    }
    const QString tag = CRedfishLib::eTagOf(headers);
    ORQ_FUZZ_CHECK(!tag.contains(QLatin1Char('"')), tag);
    // An empty tag passes, since the headers may hold no ETag.
    bool within = tag.isEmpty();
    for (const QByteArray& value : values) {
        within = within || QString::fromUtf8(value).contains(tag);
    }
    ORQ_FUZZ_CHECK(within, tag);
}

void firmwareVersion(const QByteArray& text) {
    // -1 lies outside the accepted range 4 to 7, so a refused text that still wrote a generation
    // shows up below.
    int generation = -1;
    float version = -1;
    if (CRedfishLib::readFirmwareVersion(QString::fromUtf8(text), generation, version)) {
        ORQ_FUZZ_CHECK(generation >= 4 && generation <= 7, QString::number(generation));
        ORQ_FUZZ_CHECK(version >= 0, QString::number(double(version)));
    } else {
        ORQ_FUZZ_CHECK(generation == -1, QString::number(generation));
    }
}

void blobCommand(const QByteArray& text) {
    CRedfishLib::BlobCommand parsed;
    const bool complete = CRedfishLib::parseBlobArguments(QString::fromUtf8(text), parsed);
    const QString seen =
        parsed.nameSpace + QLatin1Char('|') + parsed.key + QLatin1Char('|') + parsed.file;
    // These hold for a refused text too; only a complete one must also have an operation and a
    // namespace.
    for (const QString* value : {&parsed.nameSpace, &parsed.key, &parsed.file}) {
        ORQ_FUZZ_CHECK(!value->contains(QLatin1Char(' ')), seen);
    }
    if (complete) {
        ORQ_FUZZ_CHECK(parsed.operation != CRedfishLib::BlobOperation::None, seen);
        ORQ_FUZZ_CHECK(!parsed.nameSpace.isEmpty(), seen);
    }
}

void componentName(const QByteArray& text) {
    QByteArray path;
    const QString name = QString::fromUtf8(text);
    if (!CRedfishLib::componentPath(name, path)) {
        return;
    }
    ORQ_FUZZ_CHECK(path.startsWith("/fwrepo/"), QString::fromUtf8(path));
    // 8 is the length of "/fwrepo/".
    const QByteArray segment = path.mid(8);
    for (const char c : segment) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                             c == '~' || c == '%';
        // A slash is not allowed, so the name stays one path segment: "a/b" can pass only in a
        // form such as "a%2Fb".
        ORQ_FUZZ_CHECK(allowed, QString::fromUtf8(path));
    }
    ORQ_FUZZ_CHECK(!segment.contains(".."), QString::fromUtf8(path));
    // Compared with the decoded name, not the raw input, because fromUtf8 replaces invalid bytes.
    ORQ_FUZZ_CHECK(QByteArray::fromPercentEncoding(segment) == name.toUtf8(),
                   QString::fromUtf8(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a selector byte, data[0] would be read out of bounds and size - 1 would wrap.
    if (size == 0) {
        return 0;
    }
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    // The remainder gives every byte value a reader; 5, for example, selects the firmware version.
    switch (data[0] % 4) {
        case 0:
            eTag(text);
            break;
        case 1:
            firmwareVersion(text);
            break;
        case 2:
            blobCommand(text);
            break;
        default:
            componentName(text);
            break;
    }
    return 0;
}
