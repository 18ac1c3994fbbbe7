/*
 * Shows the usage text: first a banner through the normal message path, then the help file read
 * whole and printed unformatted to the console. A file that cannot be read ends the command with a
 * message and result 1.
 */
#include "executor/CHelpCommandExecutor.h"

#include "constants/HelpConstants.h"
#include "global/CGlobal.h"

CHelpCommandExecutor::CHelpCommandExecutor(bool autoMode, bool silent,
                                           CORQMetadataInterface* metadataInterface)
    : CCommandExecutor(autoMode, silent, metadataInterface) {}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

bool CHelpCommandExecutor::isCommandAllowed() {
    return true;
}

QString CHelpCommandExecutor::helpFilePath() {
    return CGlobal::applicationDirPath() + QLatin1Char('/') + HELP_TEXT_FILE;
}

int CHelpCommandExecutor::execute() {
    if (!isCommandAllowed()) {
        return 0;
    }
    // Shown before the file is read, so the banner appears even when the read then fails.
    displayMessage(HELP_BANNER, true, true, MessageInformation, 0);
    QString text;
    if (!CGlobal::readTextFile(text, helpFilePath())) {
        displayMessage(QStringLiteral("Failed to read the %1 content").arg(HELP_TEXT_FILE), true,
                       true, MessageInformation, 0);
        return 1;
    }
    // the help text keeps its layout and never goes to the log
    displayMessage(text, false, true, MessageConsoleOnly, 0);
    return 0;
}
