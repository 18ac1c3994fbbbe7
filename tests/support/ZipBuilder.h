#ifndef ORQ_TESTS_ZIPBUILDER_H
#define ORQ_TESTS_ZIPBUILDER_H

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Writes small zip archives with minizip's own writer, so a test can give an
// entry any name at all (including "../evil" or an absolute one).
struct ZipEntry {
    QByteArray name;  // a name ending in "/" is a directory entry
    QByteArray data;
    bool deflate = true;
    // when set, data goes in as it is (already deflated, or not at all) and
    // the entry declares this uncompressed size
    qint64 declaredSize = -1;
};

inline bool writeZip(const QString& path, const QList<ZipEntry>& entries) {
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        const int method = entry.deflate && !entry.name.endsWith('/') ? Z_DEFLATED : 0;
        const bool raw = entry.declaredSize >= 0;
        ok = ok && zipOpenNewFileInZip2_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr,
                                           0, nullptr, method, Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                           1) == ZIP_OK;
        ok = ok && (entry.data.isEmpty() ||
                    zipWriteInFileInZip(zip, entry.data.constData(),
                                        static_cast<unsigned>(entry.data.size())) == ZIP_OK);
        ok = ok && (raw ? zipCloseFileInZipRaw64(zip, static_cast<ZPOS64_T>(entry.declaredSize),
                                                 0) == ZIP_OK
                        : zipCloseFileInZip(zip) == ZIP_OK);
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// offset of the first entry's data: its local header is 30 bytes, then the
// name and the extra field
inline int firstEntryDataOffset(const QByteArray& archive) {
    const auto u16 = [&](int at) {
        return static_cast<unsigned char>(archive[at]) |
               (static_cast<unsigned char>(archive[at + 1]) << 8);
    };
    return 30 + u16(26) + u16(28);
}

#endif  // ORQ_TESTS_ZIPBUILDER_H
