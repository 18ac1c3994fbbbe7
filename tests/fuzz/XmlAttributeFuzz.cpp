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
    CFuzzInput input(data, size);
    // from a file the reader takes the encoding the document declares
    const QString file = CFuzzRoot::writeFile(CFuzzRoot::hostPath(kReportFile), input.bytes());
    for (const KSharedPtr& record :
         {CKIntent::fromXmlText(input.text()), CKIntent::loadFromXmlFile(file)}) {
        if (!record.isNull()) {
            checkWrittenForm(record);
        }
    }
    return 0;
}
