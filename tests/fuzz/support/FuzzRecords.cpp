#include "FuzzRecords.h"

#include <memory>

#include "FuzzCheck.h"
#include "kintent/CKIntent.h"

bool parseStrictJson(const QString& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const QByteArray bytes = text.toUtf8();
    return reader->parse(bytes.constData(), bytes.constData() + bytes.size(), root, nullptr);
}

Json::Value recordTree(const CKIntent* record) {
    const QString written = CKIntent::toJson(record);
    Json::Value tree;
    ORQ_FUZZ_CHECK(parseStrictJson(written, &tree), written);
    return tree;
}
