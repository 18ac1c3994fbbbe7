// JSON record files, as text and as a file in the vital directory. What the
// reader accepts, the writer writes as valid JSON, and that reads back to
// the same document. The one-pass reader reads a document exactly as the
// tree reader does, or leaves it to the tree reader.

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "FuzzRecords.h"
#include "JsonRecordCheck.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentJsonStream.h"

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

// the bytes as they are, invalid UTF-8 and all
void checkOnePassReader(const QByteArray& text) {
    KSharedPtr inOnePass;
    bool empty = false;
    if (!CKIntentJsonStream::read(text, &inOnePass, &empty)) {
        return;
    }
    bool treeEmpty = false;
    const KSharedPtr byTree = treeReaderRecord(text, &treeEmpty);
    ORQ_FUZZ_CHECK(!byTree.isNull(), QString::fromUtf8(text));
    const QString difference = recordDifference(byTree.data(), inOnePass.data());
    ORQ_FUZZ_CHECK(difference.isEmpty(),
                   difference + QStringLiteral("\n  in: ") + QString::fromUtf8(text));
    ORQ_FUZZ_CHECK(empty == treeEmpty, QString::fromUtf8(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    checkOnePassReader(input.bytes());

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
