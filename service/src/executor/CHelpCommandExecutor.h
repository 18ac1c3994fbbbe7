#ifndef ORQ_CHELPCOMMANDEXECUTOR_H
#define ORQ_CHELPCOMMANDEXECUTOR_H

#include "executor/CCommandExecutor.h"

// the one line shown (and logged) before the help text
inline const QString HELP_BANNER = QStringLiteral("orq - server update agent, on-demand commands");

// HELP and "?": prints the usage text shipped in the data directory beside
// the program ("../data/OnDemandHelp.txt" from the program's own directory,
// whatever the working directory). The text goes to the console only.
class CHelpCommandExecutor : public CCommandExecutor {
public:
    CHelpCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface);
    ~CHelpCommandExecutor() override;

    // 0 when the help text was read, 1 when the file could not be read
    int execute() override;
    // help is available in every state
    bool isCommandAllowed() override;

    // the full path of the help file
    static QString helpFilePath();
};

#endif  // ORQ_CHELPCOMMANDEXECUTOR_H
