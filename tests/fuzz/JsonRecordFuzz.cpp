// JSON record files, as text and as a file in the vital directory. What the
// reader accepts, the writer writes as valid JSON, and that reads back to
// the same document.

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "FuzzRecords.h"
#include "kintent/CKIntent.h"

namespace {

const QString kRecordName = QStringLiteral("fuzzed");

void checkWrittenForm(const KSharedPtr& record) {
    const Json::Value first = recordTree(record.data());
    const QString written = CKIntent::toJson(record.data());
    const KSharedPtr back = CKIntent::fromJson(written);
    // a record whose members were all left out is written as {}
    if (back.isNull()) {
        ORQ_FUZZ_CHECK(first.empty(), written);
        return;
    }
    ORQ_FUZZ_CHECK(recordTree(back.data()) == first,
                   written + QStringLiteral("\n  then: ") + CKIntent::toJson(back.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const KSharedPtr fromText = CKIntent::fromJson(input.text());
    if (!fromText.isNull()) {
        checkWrittenForm(fromText);
    }

    CFuzzRoot::writeFile(CKIntent::jsonFilePath(kRecordName), input.bytes());
    bool ok = true;
    const KSharedPtr fromFile = CKIntent::loadFromJsonFile(kRecordName, &ok);
    ORQ_FUZZ_CHECK(ok == !fromFile.isNull(), input.text());
    if (!fromFile.isNull()) {
        checkWrittenForm(fromFile);
    }
    return 0;
}
