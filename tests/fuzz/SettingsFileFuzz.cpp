// A settings file ("orq_cfg.dat" in a bundle image, or one a user wrote by
// hand), read into its parameter records. A file is taken whole or not at
// all, and every record taken holds a known key with its id and a value.

#include <cstdlib>

#include "CFuzzRoot.h"
#include "command/CCommand.h"
#include "config/CSettingsFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CSettingsFileReader reader;
    CFuzzInput input(data, size);
    KIntentList records;
    const bool read = reader.readConfigText(QString::fromUtf8(input.bytes()), records, true);
    if (!read && !records.isEmpty()) {
        std::abort();
    }
    for (const KSharedPtr& record : records) {
        int id = -1;
        bool hasValue = false;
        record->getString(PARAMETER_VALUE_ATTRIBUTE, &hasValue);
        if (!hasValue ||
            !reader.lookupOptionId(record->getString(PARAMETER_NAME_ATTRIBUTE, nullptr), id) ||
            id != record->getInt(PARAMETER_INDEX_ATTRIBUTE, nullptr)) {
            std::abort();
        }
    }
    return 0;
}
