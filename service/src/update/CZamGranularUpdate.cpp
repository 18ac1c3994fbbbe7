#include "update/CZamGranularUpdate.h"

#include "global/CGlobal.h"

CZamGranularUpdate::CZamGranularUpdate(const QStringList& existingFiles,
                                       CORQMetadataInterface* metadata)
    : m_existingFiles(existingFiles), m_metadata(metadata) {}

CZamGranularUpdate::~CZamGranularUpdate() = default;

void CZamGranularUpdate::stop() {
    m_stopRequested = true;
    ORQ_LOG(LogLevel::Info, QStringLiteral("Stopped File Watcher"));
}

void CZamGranularUpdate::run() {
    // nothing is watched until the execution-details reader is built
}
