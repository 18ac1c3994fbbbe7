// The attribute form of the XML record forms (any XML, such as the update
// manager's reports), as text and as a file. What the reader accepts, the
// writer writes, and the reader reads that back.

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "FuzzRecords.h"
#include "kintent/CKIntent.h"

namespace {

const QString kReportFile = QStringLiteral("/opt/orq/tmp/report.xml");

void checkWrittenForm(const KSharedPtr& record) {
    recordTree(record.data());
    const QString written = CKIntent::toXml(record.data(), true);
    ORQ_FUZZ_CHECK(!CKIntent::fromXmlText(written).isNull(), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    const KSharedPtr fromText = CKIntent::fromXmlText(QString::fromUtf8(bytes));
    if (!fromText.isNull()) {
        checkWrittenForm(fromText);
    }
    // from a file the reader takes the encoding the document declares
    const KSharedPtr fromFile =
        CKIntent::loadFromXmlFile(CFuzzRoot::writeFile(CFuzzRoot::hostPath(kReportFile), bytes));
    if (!fromFile.isNull()) {
        checkWrittenForm(fromFile);
    }
    return 0;
}
