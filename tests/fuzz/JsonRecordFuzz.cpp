// JSON record files, as text and as a file in the vital directory. What the
// reader accepts, the writer writes as valid JSON, and that reads back to
// the same document.

#include <json/json.h>

#include <memory>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "kintent/CKIntent.h"

namespace {

const QString kRecordName = QStringLiteral("fuzzed");

// strict JSON (no comments, one value, nothing after it)
bool parseStrict(const QString& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const QByteArray bytes = text.toUtf8();
    return reader->parse(bytes.constData(), bytes.constData() + bytes.size(), root, nullptr);
}

void checkWrittenForm(const KSharedPtr& record) {
    const QString written = CKIntent::toJson(record.data());
    Json::Value first;
    ORQ_FUZZ_CHECK(parseStrict(written, &first), written);
    const KSharedPtr back = CKIntent::fromJson(written);
    // a record whose members were all left out is written as {}
    if (back.isNull()) {
        ORQ_FUZZ_CHECK(first.empty(), written);
        return;
    }
    const QString again = CKIntent::toJson(back.data());
    Json::Value second;
    ORQ_FUZZ_CHECK(parseStrict(again, &second), again);
    ORQ_FUZZ_CHECK(first == second, written + QStringLiteral("\n  then: ") + again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    const KSharedPtr fromText = CKIntent::fromJson(QString::fromUtf8(bytes));
    if (!fromText.isNull()) {
        checkWrittenForm(fromText);
    }

    CFuzzRoot::writeFile(CKIntent::jsonFilePath(kRecordName), bytes);
    bool ok = true;
    const KSharedPtr fromFile = CKIntent::loadFromJsonFile(kRecordName, &ok);
    ORQ_FUZZ_CHECK(ok == !fromFile.isNull(), QString::fromUtf8(bytes));
    if (!fromFile.isNull()) {
        checkWrittenForm(fromFile);
    }
    return 0;
}
