// The plain XML form: elements become the agent's registered record classes
// and texts are converted by the kinds those declare.

#include "CFuzzRoot.h"
#include "FuzzRecords.h"
#include "kintent/CKIntent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const KSharedPtr record = CKIntent::fromPlainXmlText(input.text());
    if (!record.isNull()) {
        recordTree(record.data());
    }
    return 0;
}
