#ifndef ORQ_BMXBLOB_H
#define ORQ_BMXBLOB_H

#include <cstddef>
#include <cstdint>

#include "bmx/QropCommand.h"
#include "core/ByteBuffer.h"
#include "core/TextBufferRecords.h"
#include "plnk/PlnkChannel.h"

// The controller's blob store: named binary objects in namespaces, each with
// an ETag and a properties block, moved in pieces over the channel; and
// Redfish requests carried through it (the transport of the local Redfish
// channel). Every operation takes its result first and the channel second; a
// null channel, an empty namespace or an empty key give 2 and send nothing.
// ETag arguments may be null.

// the properties block of a blob (content type, encoding, ETag and two texts)
inline constexpr size_t kBlobPropertiesBytes = 368;
// the data of one write or read piece: what fits behind the write request's header
inline constexpr size_t kBlobPieceBytes = 3820;
// a blob larger than this is not read
inline constexpr uint64_t kBlobMaxReadBytes = 33554432;
// the namespace of the Redfish operation's temporary blobs
inline constexpr const char kBlobVolatileNamespace[] = "volatile";
// a temporary blob's name: this many capital letters and a NUL
inline constexpr size_t kBlobRandomNameLength = 31;

namespace BMX {
namespace BLOB {

// creates (or replaces) a blob; properties null takes the defaults
void Create(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
            const uint8_t* properties, const char* ifNoneMatch);
void Delete(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
            const char* ifMatch);
// writes data in pieces of kBlobPieceBytes, each with both ETags; data must not be null
void Write(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
           const void* data, size_t length, const char* ifMatch, const char* newETag);
// the whole blob; properties (kBlobPropertiesBytes) is filled when given
void Read(BlobResult& result, PLNK::Channel* channel, const char* nameSpace, const char* key,
          kxsrv::ByteBuffer& data, uint8_t* properties, const char* ifMatch);
// the names in a namespace (the namespace is cut to 11 characters)
void List(BlobResult& result, PLNK::Channel* channel, const char* nameSpace,
          kxsrv::TextBufferVector& names);
// one Redfish request as raw HTTP text; the controller's raw answer in response
void Redfish(BlobResult& result, PLNK::Channel* channel, const void* request, size_t length,
             kxsrv::ByteBuffer& response);

}  // namespace BLOB
}  // namespace BMX

// 31 random capital letters and a NUL into a buffer of 32 bytes, drawn from
// the crypto wrappers' random source (a name another process can guess is a
// blob it can read or replace); false when no random bytes could be drawn
bool GetRandomName(char* buffer);

#endif  // ORQ_BMXBLOB_H
