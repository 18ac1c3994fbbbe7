#ifndef ORQ_TALLYBOX_H
#define ORQ_TALLYBOX_H

#include <cstddef>
#include <cstdint>

// The client of the controller's event-log service (Tallybox, service id
// 0x11): one fixed-size request per call over one channel the client keeps,
// returning the service's result word. A host program registers a class and
// a feeder, describes its record types (codes) and their fields, and sends
// records; the service also keeps a small file store. Every request function
// returns -1 when it refused its arguments or the exchange failed.

inline constexpr size_t kTallyboxRequestBytes = 1008;
inline constexpr size_t kTallyboxReplyBytes = 592;
// one description of a class, a code or a field
inline constexpr size_t kTallyboxDescriptionBytes = 96;
// the most one record carries
inline constexpr uint32_t kTallyboxMaxDataBytes = 976;
// a feeder of arrays of records
inline constexpr uint32_t kTallyboxArrayFeederFlag = 0x08000000;
// the service's result for a feeder handle it no longer knows
inline constexpr int32_t kTallyboxUnknownHandle = 5;
// the file service's transfers, and the entry of a directory listing
inline constexpr uint32_t kTallyboxMaxFileBytes = 512;
inline constexpr size_t kTallyboxDirEntryBytes = 72;

// Opens the client's channel (and the channel module under it) on the first
// call; later calls only count. True when the client has a channel. A first
// call that cannot create the channel counts nothing, so the next one tries again.
bool InitTallyboxLibrary();
// the call matching the first InitTallyboxLibrary closes the channel and ends the module
void TerminateTallyboxLibrary();

// the class number, or -1
int32_t AllocateTallyboxClass(const char* className);
int32_t RegisterTallyboxFeeder(const char* name, int32_t classNumber, uint32_t flags,
                               int32_t recordSize, int32_t* handle);
int32_t RegisterTallyboxArrayFeeder(const char* name, int32_t classNumber, uint32_t flags,
                                    int32_t elementSize, int32_t count, int32_t* handle);
int32_t UnregisterTallyboxFeeder(int32_t handle);
int32_t SetTallyboxFeederCode(int32_t handle, uint32_t code);
// byteCount: a multiple of kTallyboxDescriptionBytes, at most ten descriptions
int32_t DescribeTallyboxClass(int32_t handle, uint32_t byteCount, const void* descriptions);
int32_t DescribeTallyboxCode(int32_t handle, uint32_t byteCount, const void* descriptions);
int32_t DescribeTallyboxField(int32_t handle, uint32_t byteCount, const void* descriptions);
int32_t SetTallyboxFilter(int32_t handle, uint32_t filterType, uint32_t count,
                          const uint32_t* entries);
int32_t LogTallyboxData(int32_t handle, const void* data, uint32_t size);
int32_t LogTallyboxText(int32_t handle, const char* text);
int32_t LogTallyboxDataArray(int32_t handle, const void* data, uint32_t size);
int32_t LogTallyboxDataInstance(int32_t handle, int32_t instance, int32_t field, const void* data,
                                uint32_t size);
int32_t LogTallyboxDataInstance(int32_t handle, int32_t instance, const void* data, uint32_t size);
int32_t LogTallyboxDataStatic(int32_t handle, const void* data, uint32_t size);

// the file service
int32_t OpenTallyboxFile(const char* name, const char* mode);
int32_t CloseTallyboxFile(int32_t handle);
int32_t ReadTallyboxFile(int32_t handle, void* buffer, uint32_t length);
int32_t WriteTallyboxFile(int32_t handle, const void* buffer, uint32_t length);
int32_t SeekTallyboxFile(int32_t handle, int32_t offset, uint32_t origin);
int32_t DeleteTallyboxFile(const char* name);
int32_t OpenTallyboxDir(const char* name);
// entry: kTallyboxDirEntryBytes (byte 7 the name's length, the name from byte 8);
// -3 when there are no more entries
int32_t ReadTallyboxDir(int32_t handle, uint8_t* entry);
int32_t CloseTallyboxDir(int32_t handle);
int32_t ChangeTallyboxDir(const char* name);
int32_t GetTallyboxFileSize(const char* name);
int32_t RewindTallyboxDir(int32_t handle);

// a zeroed request with its header (length, the next sequence number, command
// 0, the service id); the first request of the process carries 1
void InitializeTallyboxRequest(uint8_t* request);
// one exchange under the client's lock, with one reset and retry
bool ExecuteTallyboxRequest(const uint8_t* request, uint8_t* reply);

#endif  // ORQ_TALLYBOX_H
