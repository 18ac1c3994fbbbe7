#ifndef ORQ_TESTS_CSMBIOSTABLE_H
#define ORQ_TESTS_CSMBIOSTABLE_H

#include <cstdint>
#include <string>
#include <vector>

// Builds SMBIOS structure tables and the device file that holds them (a
// 31-byte entry point, then the table), for the reader's tests, the
// virtual-NIC tests and the fuzz seeds.
//
//   CSmbiosTable table;
//   table.add(1, CSmbiosTable::systemFields(uuid), {"maker", "model"});
//   table.add(42, CSmbiosTable::hostInterface({CSmbiosTable::vnicRecord({127, 0, 0, 1}, port)}));
//   writeFile("/vmfs/devices/char/mem/smbios", table.file());
class CSmbiosTable {
public:
    static constexpr size_t kEntryPointBytes = 31;
    static constexpr uint8_t kNetworkHostInterface = 0x40;
    static constexpr uint8_t kUsbDevice = 2;
    static constexpr uint8_t kRedfishOverIp = 4;

    // a structure: its type, its formatted fields after the 4-byte header, its strings
    CSmbiosTable& add(uint8_t type, const std::string& fields,
                      const std::vector<std::string>& strings = {}) {
        std::string structure;
        structure += char(type);
        structure += char(4 + fields.size());
        structure += char(m_handle & 0xFF);
        structure += char(m_handle >> 8);
        ++m_handle;
        structure += fields;
        for (const std::string& text : strings) {
            structure += text;
            structure += '\0';
        }
        if (strings.empty()) {
            structure += '\0';
        }
        structure += '\0';
        m_table += structure;
        return *this;
    }
    // bytes as they stand, for damaged tables
    CSmbiosTable& addRaw(const std::string& bytes) {
        m_table += bytes;
        return *this;
    }

    const std::string& table() const { return m_table; }
    std::string file() const {
        std::string entry(kEntryPointBytes, '\0');
        entry.replace(0, 4, "_SM_");
        entry.replace(16, 5, "_DMI_");
        return entry + m_table;
    }

    // type 1: version texts, then the 16 UUID bytes at offset 8
    static std::string systemFields(const std::string& uuid16) {
        std::string fields = {1, 2, 0, 0};  // maker, product, version, serial
        fields += uuid16;
        fields += std::string(4, '\0');  // wake-up type, SKU, family
        return fields;
    }

    // the data of a Redfish-over-IP protocol record
    static std::string redfishOverIp(const std::vector<uint8_t>& address, uint16_t port,
                                     uint8_t format = 1, const std::string& hostName = "bmx") {
        std::string data(0x5B, '\0');
        data[0x10] = 1;  // host address assigned statically
        data[0x11] = 1;  // host address format
        data[0x32] = 1;  // service address found statically
        data[0x33] = char(format);
        for (size_t i = 0; i < address.size() && i < 16; ++i) {
            data[0x34 + i] = char(address[i]);
        }
        data[0x54] = char(port & 0xFF);
        data[0x55] = char(port >> 8);
        data[0x5A] = char(hostName.size());
        return data + hostName;
    }

    // a protocol record: identifier, length, data
    static std::string protocolRecord(uint8_t protocol, const std::string& data) {
        return std::string(1, char(protocol)) + char(data.size()) + data;
    }

    // a Redfish-over-IP protocol record naming an IPv4 service
    static std::string vnicRecord(const std::vector<uint8_t>& address, uint16_t port) {
        return protocolRecord(kRedfishOverIp, redfishOverIp(address, port));
    }

    // type 42 fields: interface type, the interface data (device type first),
    // the protocol records (each made by protocolRecord)
    static std::string hostInterface(const std::vector<std::string>& records,
                                     uint8_t interfaceType = kNetworkHostInterface,
                                     uint8_t deviceType = kUsbDevice, uint8_t dataLength = 9) {
        std::string fields;
        fields += char(interfaceType);
        fields += char(dataLength);
        std::string data(dataLength, '\0');
        if (dataLength > 0) {
            data[0] = char(deviceType);
        }
        fields += data;
        fields += char(records.size());
        for (const std::string& record : records) {
            fields += record;
        }
        return fields;
    }

private:
    std::string m_table;
    uint16_t m_handle = 0x0100;
};

#endif  // ORQ_TESTS_CSMBIOSTABLE_H
