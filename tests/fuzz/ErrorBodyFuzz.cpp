// The controller's error bodies as the namespace adapter reads them for
// their message id: the JSON object from the first "{" up to a NUL byte,
// its "error" child and the first "@Message.ExtendedInfo" element.

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "adapter/CTQSAdapter.h"

namespace {

const QString kUntouched = QStringLiteral("untouched");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    QString messageId = kUntouched;
    const CTQSAdapter::ErrorBody found = CTQSAdapter::readErrorBody(input.bytes(), messageId);
    // without an object there is nothing to read
    if (!input.bytes().contains('{')) {
        ORQ_FUZZ_CHECK(found == CTQSAdapter::ErrorBody::NoDetails, input.text());
    }
    // the id is set only when one was read
    if (found != CTQSAdapter::ErrorBody::MessageId) {
        ORQ_FUZZ_CHECK(messageId == kUntouched, input.text());
    }
    return 0;
}
