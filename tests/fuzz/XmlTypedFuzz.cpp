// The typed XML form ("CKIntent" and "Member" elements). What the reader
// accepts, the writer writes, and that reads back; from then on the record
// stays the same (the first write may round doubles to six digits).

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "FuzzRecords.h"
#include "kintent/CKIntent.h"

namespace {

// the record written and read back in the typed form
KSharedPtr writtenAndRead(const KSharedPtr& record) {
    const QString written = CKIntent::toXml(record.data(), false);
    const KSharedPtr back = CKIntent::fromTypedXmlText(written);
    ORQ_FUZZ_CHECK(!back.isNull(), written);
    return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const KSharedPtr record = CKIntent::fromTypedXmlText(input.text());
    if (record.isNull()) {
        return 0;
    }
    const KSharedPtr once = writtenAndRead(record);
    const KSharedPtr twice = writtenAndRead(once);
    ORQ_FUZZ_CHECK(recordTree(twice.data()) == recordTree(once.data()),
                   CKIntent::toXml(once.data(), false) + QStringLiteral("\n  read back: ") +
                       CKIntent::toJson(twice.data()));
    return 0;
}
