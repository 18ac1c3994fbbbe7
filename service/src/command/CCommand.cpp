/*
 * Turns the text typed after a command's name into a record of named parameters for an executor.
 * Construction starts the command and parameter records empty; a validator then reads the text,
 * adds parameters in order and calls buildCommandRecord(), which joins them to the command's name
 * and index. The validators here return true only after that step, so a refusal leaves the command
 * record without a name, even if some parameters were already added. They add to the list without
 * clearing it, so a second parse needs initialize() first.
 */
#include "command/CCommand.h"

#include <QDir>
#include <QFileInfo>

#include "command/CommandIndex.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"

namespace {

const QString kVersionShort = QStringLiteral("short");

// the outermost missing directory on the way to directory (absolute and
// clean); empty when it exists
QString firstMissingDirectory(const QString& directory) {
    QString missing;
    // Climbs one level at a time and remembers the last path that was missing: if only "/a"
    // exists, "/a/b/c" passes through "/a/b" and the answer is "/a/b".
    for (QString at = directory; !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing = at;
        // A root is its own parent, so without this stop a root that does not exist would keep the
        // loop going for ever.
        if (QFileInfo(at).path() == at) {
            break;
        }
    }
    return missing;
}

}  // namespace

CCommand::CCommand(int index, const QString& name, const QString& argumentText,
                   CORQMetadataInterface* metadataInterface)
    : m_metadataInterface(metadataInterface) {
    initialize(index, name, argumentText);
}

CCommand::~CCommand() = default;

// Cuts at the first "=" only: "a=b=c" gives the name "a" and the value "b=c". The flag tells "a=",
// whose value is blank, from "a", which has none and may take the next token.
CCommand::Token CCommand::splitToken(const QString& token) {
    const int eq = token.indexOf(QLatin1Char('='));
    if (eq < 0) {
        return {token, QString(), false};
    }
    return {token.left(eq), token.mid(eq + 1), true};
}

void CCommand::initialize(int index, const QString& name, const QString& argumentText) {
    m_index = index;
    m_name = name;
    m_argumentText = argumentText;
    m_refusalReason.clear();
    // addParameter() stamps this number on each parameter, so -1 is what they carry until a parser
    // sets another.
    m_currentParameterIndex = -1;
    m_parametersRecord = KSharedPtr::create();
    m_commandRecord = KSharedPtr::create();
    if (index == CommandIndex::SET) {
        getOptionId(m_settableOptions, m_internalOptions);
    }
}

void CCommand::addParameter(const QString& name, const QString& value) {
    bool ok = false;
    // A missing list and an empty one both read as empty, and either is replaced so that the
    // append below has a list to add to.
    if (m_parametersRecord->getIntentList(PARAMETER_LIST_ATTRIBUTE, &ok).isEmpty()) {
        m_parametersRecord->setIntentList(PARAMETER_LIST_ATTRIBUTE, KIntentList(), true);
    }
    KSharedPtr parameter = KSharedPtr::create();
    parameter->setString(PARAMETER_NAME_ATTRIBUTE, name);
    parameter->setString(PARAMETER_VALUE_ATTRIBUTE, value);
    parameter->setInt(PARAMETER_INDEX_ATTRIBUTE, m_currentParameterIndex);
    m_parametersRecord->appendToIntentList(PARAMETER_LIST_ATTRIBUTE, parameter, true);
}

void CCommand::buildCommandRecord() {
    m_commandRecord->setString(COMMAND_NAME_ATTRIBUTE, m_name);
    m_commandRecord->setInt(COMMAND_INDEX_ATTRIBUTE, m_index);
    m_commandRecord->setChild(COMMAND_PARAMETERS_ATTRIBUTE, m_parametersRecord, true);
    m_commandRecord->setClassName(COMMAND_RECORD_CLASS);
}

// The text is not trimmed, so even a single space counts as an argument and is refused.
bool CCommand::validateNoParameters() {
    if (!m_argumentText.isEmpty()) {
        return false;
    }
    buildCommandRecord();
    return true;
}

bool CCommand::parseNamedParameters(const QStringList& allowedNames) {
    const QStringList tokens = m_argumentText.split(QLatin1Char(' '));
    // the app-account switches are taken whole, so a "=" in a user name or
    // password stays part of it; the mode holds for the whole text
    const bool credentialMode = m_argumentText.contains(QLatin1String("-u")) &&
                                m_argumentText.contains(QLatin1String("-p"));
    bool result = true;
    // In credential mode "-u bob -p x=y" gives "-u" the value "bob" and "-p" the value "x=y", and
    // the two value tokens are skipped on their own turn. Otherwise every token must be an allowed
    // name; empty text still makes one empty token, which is checked like the rest.
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
        Token named{token, QString(), false};
        if (credentialMode) {
            if (!AsciiCase::contains(token, QStringLiteral("-u")) &&
                !AsciiCase::contains(token, QStringLiteral("-p"))) {
                continue;
            }
        } else {
            named = splitToken(token);
        }
        if (!named.hasValue && i + 1 < tokens.size()) {
            named.value = tokens.at(i + 1);
        }
        const QString name = AsciiCase::upper(named.name);
        if (AsciiCase::listContains(allowedNames, name)) {
            addParameter(name, named.value);
        } else {
            // Reading goes on after a bad name, and accepted parameters stay in the list; the
            // command record is just not built.
            result = false;
        }
    }
    if (!result) {
        return false;
    }
    buildCommandRecord();
    return true;
}

bool CCommand::validateParametersImportConfigCommand() {
    // The whole text is one path, so spaces inside it are kept. Only a path that does not exist
    // sets a refusal reason; empty text is refused without one.
    const QString path = m_argumentText.trimmed();
    if (path.isEmpty()) {
        return false;
    }
    if (!QFileInfo::exists(path)) {
        m_refusalReason = NO_SUCH_PATH_REASON.arg(PrintableText::of(path));
        return false;
    }
    addParameter(PARAMETER_FILENAME, path);
    buildCommandRecord();
    return true;
}

bool CCommand::validateParametersExportConfigCommand() {
    // the directory is made as the path reads once cleaned, and the export
    // opens that same path: "a/b/../c" is "a/c" for both, whether "a/b"
    // exists or not
    const QString trimmed = m_argumentText.trimmed();
    const QString path = trimmed.isEmpty() ? trimmed : QDir::cleanPath(trimmed);
    // Empty text is accepted and passed on as a blank file name. A bare name such as "out.json"
    // belongs to the current directory, so nothing has to be made for it.
    if (path.isEmpty() || QFileInfo(path).dir().exists()) {
        addParameter(PARAMETER_FILENAME, path);
        buildCommandRecord();
        return true;
    }
    const QString directory = QFileInfo(path).absolutePath();
    ORQ_LOG(LogLevel::Info, QStringLiteral("Absolute path of the file is %1").arg(directory));
    // Must be found before the directories are made; afterwards the whole path exists and the
    // answer would be empty.
    const QString firstMade = firstMissingDirectory(directory);
    QDir base(directory);
    QString target = directory;
    const bool created = CGlobal::createAbsolutePath(base, target);
    ORQ_LOG(LogLevel::Info, created ? QStringLiteral("Successfully created the location provided")
                                    : QStringLiteral("Could not create the provided location"));
    addParameter(PARAMETER_FILENAME, path);
    if (!created) {
        return false;
    }
    const KIntentList added = m_parametersRecord->getIntentList(PARAMETER_LIST_ATTRIBUTE, nullptr);
    if (!added.isEmpty() && !added.last().isNull()) {
        // Goes on the file name parameter just added, and only when this call made directories, so
        // its absence means the directory was already there.
        added.last()->setString(PARAMETER_MADE_DIRECTORY_ATTRIBUTE, firstMade);
    }
    buildCommandRecord();
    return true;
}

bool CCommand::validateParametersVersionCommand() {
    if (m_argumentText.isEmpty()) {
        buildCommandRecord();
        return true;
    }
    if (AsciiCase::equal(m_argumentText, kVersionShort)) {
        // The typed word itself becomes the parameter's name, in the case it was typed, with an
        // empty value.
        addParameter(m_argumentText, QString());
        buildCommandRecord();
        return true;
    }
    return false;
}
