/*
 * Shows a single line of version text, built from constants, through the base class's
 * displayMessage().
 */
#include "report/CVersionCommandExecutor.h"

#include "constants/VersionConstants.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool autoMode, bool silent,
                                                 CORQMetadataInterface* metadataInterface,
                                                 bool shortFormat)
    : CCommandExecutor(autoMode, silent, metadataInterface), m_shortFormat(shortFormat) {}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

bool CVersionCommandExecutor::isCommandAllowed() {
    return true;
}

int CVersionCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 0;
    }
    // The short form is the version text alone. The long form puts the product name first: a name
    // "Tool" and a version "1.2" give "Tool version 1.2".
    const QString text =
        m_shortFormat ? TOOL_VERSION_TEXT
                      : QStringLiteral("%1 version %2").arg(TOOL_PRODUCT_NAME, TOOL_VERSION_TEXT);
    displayMessage(text, true, true, MessageInformation, 0);
    return 0;
}
