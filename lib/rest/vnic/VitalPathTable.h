#ifndef ORQ_VNIC_VITALPATHTABLE_H
#define ORQ_VNIC_VITALPATHTABLE_H

#include "core/TextBuffer.h"

namespace BMX {
namespace VNIC {

// The vital directory of a host application, by the last four characters
// of its id (the whole id when shorter), compared case-sensitively.
class VitalPathTable {
public:
    struct Row {
        const char* key;
        const char* directory;  // a host path ending in "/"
    };
    // the program's own row: the end of its host-application id
    static constexpr Row kOrqRow = {"a913", "/opt/orq/vital/"};

    // the directory, or null when the id has no row
    static const char* Find(const kxsrv::TextBuffer& hostAppId);
};

}  // namespace VNIC
}  // namespace BMX

#endif  // ORQ_VNIC_VITALPATHTABLE_H
