// Arbitrary expanded replies of the update task queue and the component
// repository read into the queue status report: nothing may crash or leak,
// and the report keeps its shape: the header and summary, then eight lines
// per queued component, every field line at least its two padded widths.
//
// Input: the queue's JSON text, a NUL byte, the repository's JSON text.
#include <cstdint>
#include <cstring>

#include <QString>

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "kintent/CKIntent.h"
#include "queue/CFerrowStatusCommandExecutor.h"
#include "report/CReport.h"

namespace {

constexpr int kSummaryLines = 8;
constexpr int kBlockLines = 8;
constexpr int kFieldLineWidth = CReport::kLabelWidth + 2 + CReport::kValueWidth;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t queueSize = nul == nullptr ? size : static_cast<const uint8_t*>(nul) - data;
    const QString queueText = QString::fromUtf8(text, static_cast<int>(queueSize));
    const QString repositoryText =
        nul == nullptr
            ? QString()
            : QString::fromUtf8(text + queueSize + 1, static_cast<int>(size - queueSize - 1));
    const KSharedPtr queue = CKIntent::fromJson(queueText);
    const KSharedPtr repository = CKIntent::fromJson(repositoryText);

    CFerrowStatusCommandExecutor executor(false, false, nullptr, false, false);
    if (!queue.isNull()) {
        executor.readUpdateTasks(*queue);
    }
    if (!repository.isNull()) {
        executor.readComponentInfo(*repository);
    }
    const QStringList lines = executor.inventoryReportLines();
    const QString seen = queueText + QStringLiteral(" | ") + repositoryText;
    ORQ_FUZZ_CHECK(lines.size() >= kSummaryLines, seen);
    ORQ_FUZZ_CHECK((lines.size() - kSummaryLines) % kBlockLines == 0, seen);
    for (int i = 3; i < lines.size(); ++i) {
        const bool blockHeader = i >= kSummaryLines && (i - kSummaryLines) % kBlockLines == 0;
        if (!blockHeader) {
            ORQ_FUZZ_CHECK(lines.at(i).size() >= kFieldLineWidth, seen);
        }
    }
    return 0;
}
