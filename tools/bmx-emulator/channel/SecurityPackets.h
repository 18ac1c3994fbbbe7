#ifndef ORQ_BMXEMU_SECURITYPACKETS_H
#define ORQ_BMXEMU_SECURITYPACKETS_H

namespace bmxemu {

class CBmxModel;

// The packets of channel security (generation 5 and later): the controller's
// certificate with its signed ECDH key (0x0140), the key agreement (0x0141),
// password login and logout (0x0078) and certificate login (0x014A).
void registerSecurityPackets(CBmxModel& model);

}  // namespace bmxemu

#endif  // ORQ_BMXEMU_SECURITYPACKETS_H
