#ifndef ORQ_BMXREPOSITORY_H
#define ORQ_BMXREPOSITORY_H

#include <cstdint>

#include "plnk/PlnkChannel.h"

// A file of the controller's component repository, copied over the channel
// in chunks of kRepoChunkBytes.

inline constexpr uint32_t kRepoChunkBytes = 2048;
// answers without a byte before the first one arrives, then the download gives up
inline constexpr unsigned kRepoMaxEmptyAnswers = 16;
// a file larger than this is not taken (2 GiB: the wire's offsets are 32-bit)
inline constexpr uint64_t kRepoMaxFileBytes = 2147483648ULL;

namespace BMX {

// Copies the file into localPath on the caller's channel, or on a channel of
// its own when channel is null. Returns the failure flag: false = success. A
// failure removes what was written of the file and resets the controller's
// transfer when the controller took part in it.
bool GetFileFromRepo(PLNK::Channel* channel, const char* fileName, const char* localPath);

}  // namespace BMX

#endif  // ORQ_BMXREPOSITORY_H
