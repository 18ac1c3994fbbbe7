#ifndef ORQ_BMXEMU_CHANNELPACKETS_H
#define ORQ_BMXEMU_CHANNELPACKETS_H

namespace bmxemu {

class CBmxModel;

// The command service's own packets: status (0x0002) with the controller's
// facts, ping (0x0FFF) and the controller's information (0x0124).
void registerChannelPackets(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_CHANNELPACKETS_H
