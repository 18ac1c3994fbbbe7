#ifndef ORQ_BMXEMU_CBLOBSTORE_H
#define ORQ_BMXEMU_CBLOBSTORE_H

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/PacketBytes.h"

namespace bmxemu {

class CBmxModel;

// One blob: its bytes and its 368-byte properties block (content type,
// encoding, ETag and two texts).
struct Blob {
    std::string data;
    std::string properties;

    std::string etag() const;
    void setEtag(const std::string& etag);
};

// The controller's blob store: namespaces of named blobs. The namespaces are
// the controller's own ("volatile" and "tmp" unless a scenario says
// otherwise); a request for any other is refused.
class CBlobStore {
public:
    CBlobStore();

    // the scenario's "blobs": {"namespaces": {name: {key: content} or null},
    // "listPage": names per listing page (0: as many as the reply holds)};
    // the namespaces lie over the defaults. Throws std::invalid_argument and
    // then changes nothing.
    void load(const Json::Value& blobs, const std::string& where);

    // a properties block as a create without one fills it, with this ETag
    static std::string defaultProperties(const std::string& etag);

    std::map<std::string, std::map<std::string, Blob>> namespaces;
    uint32_t listPage = 0;
};

// The blob-store packets: the blob command (0x011C: create, write, get
// information, read, delete, and Redfish requests carried through blobs, which
// the model's one Redfish service answers) and the paged listing (0x0108).
void registerBlobPackets(CBmxModel& model);

// a blob-store packet that carries a Redfish request: its Redfish operation,
// or an operation on a "volatile" blob, where a long request and its answer
// wait (the Redfish service, not the channel, judges whether it may pass)
bool carriesRedfish(const Packet& packet);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBLOBSTORE_H
