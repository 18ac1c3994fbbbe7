#ifndef ORQ_CCOMMANDLINEPARSER_H
#define ORQ_CCOMMANDLINEPARSER_H

// Turns the command line of a one-shot run into exactly one CCommand: a
// command word with a "-" or "/" prefix, or after the lead-in word
// "appaccount", and the rest of the line as the command's argument text,
// which the command's own validator checks. Command words are matched
// without regard to case. The parser prints nothing; its log lines show the
// command text with every password masked.

#include <QHash>
#include <QString>
#include <memory>

#include "kintent/CKIntent.h"

class CCommand;
class CORQMetadataInterface;

class CCommandLineParser {
public:
    explicit CCommandLineParser(CORQMetadataInterface* metadataInterface);
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    // true when the text named a known command whose validator accepted
    // its argument text
    bool parse(const QString& commandText);
    bool parseSingleCommand(const QString& commandText);
    // the command record of the last accepted command, shared (it outlives
    // the parser); null when there is none
    KSharedPtr getCommands() const;
    // why the last command's validator refused it, when it can say so
    // (CCommand::refusalReason); empty otherwise
    QString refusalReason() const { return m_refusalReason; }

    // the upper-case command words and their indexes
    const QHash<QString, int>& commandTable() const { return m_commandTable; }

private:
    void buildCommandTable();

    CORQMetadataInterface* m_metadataInterface = nullptr;
    std::unique_ptr<CCommand> m_command;
    QHash<QString, int> m_commandTable;
    QString m_refusalReason;
};

#endif  // ORQ_CCOMMANDLINEPARSER_H
