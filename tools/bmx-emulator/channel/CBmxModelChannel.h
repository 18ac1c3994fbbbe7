#ifndef ORQ_BMXEMU_CBMXMODELCHANNEL_H
#define ORQ_BMXEMU_CBMXMODELCHANNEL_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "channel/CBlobStore.h"
#include "channel/CEventLog.h"
#include "channel/CSecureSession.h"
#include "model/CBmxModel.h"
#include "model/PacketBytes.h"

namespace bmxemu {

struct CBmxModel::Connection {
    int device = -1;
    bool open = false;
    std::deque<std::string> pending;  // replies not yet read
    CSecureSession session;
};

// What the model keeps for the channel face: the driver's devices and the
// connections that hold them, the packet handlers, the blob store and the
// event log.
struct CBmxModel::ChannelState {
    ChannelSettings settings;
    std::map<int, DeviceState> devices;
    std::map<uint64_t, Connection> connections;
    std::map<uint32_t, PacketHandler> handlers;
    Packet request;
    Packet plain;
    CBlobStore blobs;
    CEventLog eventLog;
};

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CBMXMODELCHANNEL_H
