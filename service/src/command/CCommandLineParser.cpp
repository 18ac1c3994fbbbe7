/*
 * Splits a command line into one command word and its argument text, looks the word up in a table
 * of indexes and leaves the check of the text to a CCommand. parse() logs the masked text, turns
 * away an empty one and hands the rest to parseSingleCommand(), which finds the form, the word and
 * the argument text, then runs the command's validateParameters(). The one CCommand is kept
 * between calls and set up anew for the next known word. getCommands() reads its record
 * afterwards, so it has to follow a parse.
 */
#include "command/CCommandLineParser.h"

#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"

namespace {

const QString kAppAccountLeadIn = QStringLiteral("appaccount");

struct CommandWord {
    const char* word;
    int index;
};

// The words are spelled in upper case because commandWord() upper-cases the typed word before the
// lookup; an entry in lower case would never be found. Two words may share an index, as HELP and
// "?" do.
const CommandWord kCommandWords[] = {
    {"HELP", CommandIndex::HELP},
    {"?", CommandIndex::HELP},
    {"STATUS", CommandIndex::STATUS},
    {"STAGE", CommandIndex::STAGE},
    {"DEPLOY", CommandIndex::DEPLOY},
    {"DEPLOYREBOOT", CommandIndex::DEPLOYREBOOT},
    {"SET", CommandIndex::SET},
    {"IMPORTCONFIG", CommandIndex::IMPORTCONFIG},
    {"EXPORTCONFIG", CommandIndex::EXPORTCONFIG},
    {"REGISTER", CommandIndex::REGISTER},
    {"DEREGISTER", CommandIndex::DEREGISTER},
    {"CLEARSTAGING", CommandIndex::CLEARSTAGING},
    {"ACTIVATE", CommandIndex::ACTIVATE},
    {"STOP", CommandIndex::STOP},
    {"START", CommandIndex::START},
    {"VERSION", CommandIndex::VERSION},
    {"DEPLOYFINISH", CommandIndex::DEPLOYFINISH},
    {"VERIFY", CommandIndex::VERIFY},
    {"ISSELFUPDATE", CommandIndex::ISSELFUPDATE},
    {"CONFIGURE", CommandIndex::CONFIGURE},
    {"IMPORTKEYS", CommandIndex::IMPORTKEYS},
    {"IMPORTCONFIGFROMBPK", CommandIndex::IMPORTCONFIGFROMBPK},
    {"CLEARBMXCREDS", CommandIndex::CLEARBMXCREDS},
    {"ADDCERTIFICATE", CommandIndex::ADDCERTIFICATE},
    {"CLEARCERTIFICATE", CommandIndex::CLEARCERTIFICATE},
    {"DELETE", CommandIndex::DELETE},
    {"CREATE", CommandIndex::CREATE},
};

void logInvalidCommand(const QString& maskedText) {
    ORQ_LOG(LogLevel::Info, QStringLiteral("Command %1 is invalid").arg(maskedText));
}

// the command word of a token: without its prefix, in upper case (ASCII)
QString commandWord(const QString& token, bool prefixed) {
    // The prefix goes first and blanks after it, so "-status" gives "STATUS". A lone "-" gives an
    // empty word, which the table does not hold, and so "- status" is an invalid command.
    return AsciiCase::upper((prefixed ? token.mid(1) : token).trimmed());
}

}  // namespace

CCommandLineParser::CCommandLineParser(CORQMetadataInterface* metadataInterface)
    : m_metadataInterface(metadataInterface) {
    buildCommandTable();
}

CCommandLineParser::~CCommandLineParser() {
    m_commandTable = QHash<QString, int>();
}

void CCommandLineParser::buildCommandTable() {
    for (const CommandWord& entry : kCommandWords) {
        m_commandTable.insert(QString::fromLatin1(entry.word), entry.index);
    }
}

bool CCommandLineParser::parse(const QString& commandText) {
    m_refusalReason.clear();
    ORQ_LOG(LogLevel::Debug,
            QStringLiteral("Command without EXE name: %1").arg(CGlobal::maskSecrets(commandText)));
    if (commandText.isEmpty()) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandText);
}

// With "-set mode=x" the tokens are "-set" and "mode=x": the word becomes SET and the argument
// text "mode=x". With "appaccount create a=b" the first token is dropped, the second is the word
// CREATE and "a=b" is the argument text. Text in neither form is logged as invalid and refused.
bool CCommandLineParser::parseSingleCommand(const QString& commandText) {
    m_refusalReason.clear();
    const bool prefixForm =
        commandText.startsWith(QLatin1Char('-')) || commandText.startsWith(QLatin1Char('/'));
    // only the first ten characters count, so "appaccounts" is the lead-in too
    const bool appAccountForm =
        !prefixForm &&
        AsciiCase::equal(commandText.left(kAppAccountLeadIn.size()), kAppAccountLeadIn);
    if (prefixForm || appAccountForm) {
        QStringList tokens = commandText.split(QLatin1Char(' '));
        // the logged word comes from the masked token, before its prefix is
        // taken off: "-p=secret" is a password key only with its "-"
        const QStringList masked = CGlobal::maskSecrets(commandText).split(QLatin1Char(' '));
        QString word;
        QString loggedWord;
        if (prefixForm) {
            word = commandWord(tokens.takeFirst(), true);
            loggedWord = commandWord(masked.value(0), true);
        } else {
            // The whole first token goes, whatever follows its first ten characters. The lead-in
            // alone leaves no tokens, so the word stays empty and the lookup below refuses it.
            tokens.removeFirst();
            if (!tokens.isEmpty()) {
                word = commandWord(tokens.takeFirst(), false);
                loggedWord = commandWord(masked.value(1), false);
            }
        }
        // Joining with the same single blank that split the text restores runs of blanks inside
        // the arguments; only the ends are trimmed.
        const QString argumentText =
            tokens.isEmpty() ? QString() : tokens.join(QLatin1Char(' ')).trimmed();
        const auto entry = m_commandTable.constFind(word);
        if (entry == m_commandTable.constEnd()) {
            logInvalidCommand(loggedWord);
        } else {
            // A reused command goes through initialize(), which starts new records, so a record a
            // caller still holds from an earlier parse keeps its content.
            if (m_command == nullptr) {
                m_command = std::make_unique<CCommand>(entry.value(), word, argumentText,
                                                       m_metadataInterface);
            } else {
                m_command->initialize(entry.value(), word, argumentText);
            }
            if (m_command->validateParameters()) {
                return true;
            }
            // Copied only when a known command was refused; an unknown word leaves the reason
            // empty, as it was cleared at the start.
            m_refusalReason = m_command->refusalReason();
        }
    } else {
        logInvalidCommand(CGlobal::maskSecrets(commandText));
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("at the end of the parseSingleCommand status is false"));
    return false;
}

KSharedPtr CCommandLineParser::getCommands() const {
    if (m_command == nullptr) {
        return KSharedPtr();
    }
    KSharedPtr record = m_command->commandRecord();
    // A refused command still has a record, but one without a command name, so the attribute and
    // not the pointer tells whether the command was accepted.
    if (record == nullptr || !record->hasAttribute(COMMAND_NAME_ATTRIBUTE)) {
        return KSharedPtr();
    }
    return record;
}
