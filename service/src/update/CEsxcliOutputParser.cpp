/*
 * Turns the console text of an esxcli installation, or a bare exit status line, into a numeric
 * result type and a task result word. For an installation output, parse() takes three steps in a
 * fixed order: the first line becomes the header, the header decides how the other lines are
 * stored, and the stored text is matched against known phrases. The steps share their data through
 * members, and the result stays until the next parse() or setResultType(). The component listing
 * is read separately by a static function that uses none of this state.
 */
#include "update/CEsxcliOutputParser.h"

#include <QRegularExpression>
#include <QStringList>

#include "constants/Constants.h"
#include "global/CGlobal.h"

namespace {

// the section headers of an installation output, with their index
const QString kHeaderResultColon = QStringLiteral("Installation Result:");
// Listed with and without the colon because the header lookup is an exact, case-sensitive match
// that only evens out white space.
const QString kHeaderResult = QStringLiteral("Installation Result");
const QString kHeaderInstallationError = QStringLiteral("[InstallationError]");
const QString kHeaderDependencyError = QStringLiteral("[DependencyError]");
const QString kHeaderDowngradeError = QStringLiteral("[ComponentDowngradeError]");
enum HeaderIndex {
    ResultColonHeader = 0,
    ResultHeader = 1,
    InstallationErrorHeader = 2,
    DependencyErrorHeader = 3,
    DowngradeErrorHeader = 4
};

const QString kMessageAttribute = QStringLiteral("Message");
const QString kRebootAttribute = QStringLiteral("Reboot Required");
const QString kTrue = QStringLiteral("true");
const QString kHostNotChanged = QStringLiteral("Host is not changed");
const QString kOperationFinished = QStringLiteral("Operation finished successfully");
const QString kUpdateCompleted = QStringLiteral("update completed successfully");
const QString kUntrustedSigner = QStringLiteral("Could not find a trusted signer");
const QString kAcceptanceLevel = QStringLiteral("change the host acceptance level");

const QString kNameField = QStringLiteral("Name");
const QString kDisplayVersionField = QStringLiteral("DisplayVersion");

const QChar kLineFeed = QLatin1Char('\n');
const QChar kColon = QLatin1Char(':');

// the text between the first and the second "=" of a listing line (to its
// end when there is no second one)
QString listingValue(const QString& line) {
    return line.section(QLatin1Char('='), 1, 1);
}

}  // namespace

CEsxcliOutputParser::CEsxcliOutputParser()
    : m_knownHeaders({{kHeaderResultColon, ResultColonHeader},
                      {kHeaderResult, ResultHeader},
                      {kHeaderInstallationError, InstallationErrorHeader},
                      {kHeaderDependencyError, DependencyErrorHeader},
                      {kHeaderDowngradeError, DowngradeErrorHeader}}),
      m_resultWord(TASK_RESULT_UPDATE_FAILED) {}

CEsxcliOutputParser::~CEsxcliOutputParser() = default;

// Needed between two outputs read by one object: readAttributes() merges into m_attributes, so a
// "Reboot Required: true" left from the first output would turn a plain success that lacks the
// line into type 1.
void CEsxcliOutputParser::clear() {
    m_header.clear();
    m_attributes.clear();
    m_message.clear();
    m_parsed = false;
}

int CEsxcliOutputParser::parse(const QString& output, int kind) {
    m_parsed = true;
    // Start from a failure so that no earlier result shows through. The parsed flag is already
    // set, so after an unknown kind getResult() returns 0 and hands out type 100 with the failure
    // word.
    setResult(InternalError, TASK_RESULT_UPDATE_FAILED);
    m_outputText = output.trimmed();
    switch (kind) {
        case InstallationOutput:
            // readAttributes() picks the storage form from m_header, and parseInstallationResult()
            // reads what was stored. The type 7 set for an unknown header stands, because the last
            // step then leaves without touching the result.
            readHeader();
            readAttributes();
            parseInstallationResult();
            return 0;
        case ExitStatus:
            parseExitStatus();
            return 0;
        default:
            ORQ_LOG(
                LogLevel::Error,
                QStringLiteral("ESXCLI console output from an unknown component type is provided"));
            return 1;
    }
}

int CEsxcliOutputParser::getResult(int& type, QString& word) const {
    if (!m_parsed) {
        return 1;
    }
    type = m_resultType;
    word = m_resultWord;
    return 0;
}

// The word comes from wordForType() except for type 3, which normally means already up to date but
// becomes a failure when the last header read was [ComponentDowngradeError]. An exit status parse
// does not reset that header; clear() or the next installation output does.
void CEsxcliOutputParser::setResultType(int type, QString& word) {
    m_resultType = type;
    resultWordForType();
    // the downgrade refusal just read stays a failure
    if (type == DowngradeRefused && m_header == kHeaderDowngradeError) {
        m_resultWord = TASK_RESULT_UPDATE_FAILED;
    }
    word = m_resultWord;
}

// Types 4 and 7 and unlisted numbers such as 12 end in the failure word. parseInstallationResult()
// pairs some types with other words, for example type 2 with the success word.
QString CEsxcliOutputParser::wordForType(int type) {
    switch (type) {
        case Success:
            return TASK_RESULT_SUCCESS;
        case SystemResetRequired:
            return TASK_RESULT_SYSTEM_RESET_REQUIRED;
        case AlreadyUpToDate:
        case DowngradeRefused:
            return TASK_RESULT_ALREADY_UP_TO_DATE;
        case Cancelled:
            return TASK_RESULT_CANCELLED;
        case DependencyFailure:
            return TASK_RESULT_DEPENDENCY_FAILURE;
        case InternalError:
            return TASK_RESULT_INTERNAL_ERROR;
        default:
            return TASK_RESULT_UPDATE_FAILED;
    }
}

void CEsxcliOutputParser::resultWordForType() {
    m_resultWord = wordForType(m_resultType);
}

void CEsxcliOutputParser::setResult(int type, const QString& word) {
    m_resultType = type;
    m_resultWord = word;
}

void CEsxcliOutputParser::setUnrecognised(const QString& error) {
    setResult(Unrecognised, TASK_RESULT_UPDATE_FAILED);
    ORQ_LOG(LogLevel::Error, error);
    logOutput();
}

void CEsxcliOutputParser::logOutput() const {
    ORQ_LOG(LogLevel::Info, QStringLiteral("ESXCLI console output is : %1").arg(m_outputText));
}

void CEsxcliOutputParser::readHeader() {
    m_header = m_outputText.section(kLineFeed, 0, 0).simplified();
    if (!m_knownHeaders.contains(m_header)) {
        setUnrecognised(QStringLiteral("ESXCLI console output has an unknown header string = [%1]")
                            .arg(m_header));
    }
}

void CEsxcliOutputParser::readAttributes() {
    QStringList lines = m_outputText.split(kLineFeed);
    lines.removeFirst();
    const bool keyValue = m_header.compare(kHeaderResultColon, Qt::CaseInsensitive) == 0 ||
                          m_header.compare(kHeaderResult, Qt::CaseInsensitive) == 0 ||
                          m_header.compare(kHeaderDowngradeError, Qt::CaseInsensitive) == 0;
    if (!keyValue) {
        // Collapsing the joined lines lets a phrase broken over two lines match: "change the host"
        // and "acceptance level" become "change the host acceptance level".
        m_message = lines.join(kLineFeed).simplified();
        m_attributes.clear();
        return;
    }
    // attributes of an earlier parse stay unless the caller cleared them
    for (const QString& rawLine : lines) {
        const QString line = rawLine.simplified();
        // "Message: Host is not changed: ok" splits into three pieces; the first is the key and
        // the others are joined again to "Host is not changed: ok". A repeated key keeps its last
        // value.
        QStringList pieces = line.split(kColon);
        if (pieces.size() < 2) {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Ignoring line [%1]").arg(line));
            continue;
        }
        const QString key = pieces.takeFirst().simplified();
        // a value may hold colons of its own
        m_attributes.insert(key, pieces.join(kColon).simplified());
    }
    m_message.clear();
}

void CEsxcliOutputParser::parseInstallationResult() {
    if (!m_knownHeaders.contains(m_header)) {
        return;
    }
    switch (m_knownHeaders.value(m_header)) {
        case ResultColonHeader:
        case ResultHeader: {
            // A missing attribute reads as an empty string: without a Reboot Required line reboot
            // is false, and without a Message line the result is type 7.
            const QString message = m_attributes.value(kMessageAttribute);
            const bool reboot =
                m_attributes.value(kRebootAttribute).compare(kTrue, Qt::CaseInsensitive) == 0;
            // Tested first, so a message that also holds a finished phrase counts as unchanged. A
            // required reboot gives type 1 whichever phrase matched.
            if (message.contains(kHostNotChanged, Qt::CaseInsensitive)) {
                // up to date, reported with the success word
                if (reboot) {
                    setResult(SystemResetRequired, TASK_RESULT_SYSTEM_RESET_REQUIRED);
                } else {
                    setResult(AlreadyUpToDate, TASK_RESULT_SUCCESS);
                }
            } else if (message.contains(kOperationFinished, Qt::CaseInsensitive) ||
                       message.contains(kUpdateCompleted, Qt::CaseInsensitive)) {
                if (reboot) {
                    setResult(SystemResetRequired, TASK_RESULT_SYSTEM_RESET_REQUIRED);
                } else {
                    setResult(Success, TASK_RESULT_SUCCESS);
                }
            } else {
                setUnrecognised(
                    QStringLiteral(
                        "ESXCLI console output Message string [%1] does not match known values")
                        .arg(message));
            }
            break;
        }
        case InstallationErrorHeader:
            if (m_message.contains(kUntrustedSigner, Qt::CaseInsensitive)) {
                // wordForType() would not pair this type and word, so both are set directly; a
                // later setResultType(100) would replace the word with the internal error word.
                setResult(InternalError, TASK_RESULT_INVALID_FILE);
            } else {
                setUnrecognised(
                    QStringLiteral("ESXCLI console output has an unknown installation error"));
            }
            break;
        case DependencyErrorHeader:
            if (m_message.contains(kAcceptanceLevel, Qt::CaseInsensitive)) {
                setResult(DependencyFailure, TASK_RESULT_DEPENDENCY_FAILURE);
            } else {
                setUnrecognised(
                    QStringLiteral("ESXCLI console output has an unknown dependency error"));
            }
            break;
        case DowngradeErrorHeader:
            setResult(DowngradeRefused, TASK_RESULT_UPDATE_FAILED);
            break;
        default:
            break;
    }
}

void CEsxcliOutputParser::parseExitStatus() {
    // every digit counts: "Exit Status: 12" is the failure 12, not a 1
    // (system reset required) that would report it as a success
    static const QRegularExpression pattern(QStringLiteral("Exit Status: ([0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(m_outputText);
    bool ok = false;
    // toInt() leaves ok false when the number does not fit an int, so an overflow takes the same
    // branch as a missing line and its 0 is not read as a success.
    const int status = match.hasMatch() ? match.captured(1).toInt(&ok, 10) : 0;
    if (!ok) {
        // no status line, or a number no exit status can be
        m_resultType = Unrecognised;
        ORQ_LOG(LogLevel::Error, QStringLiteral("ESXCLI console output does not have exit status"));
        logOutput();
    } else {
        // The number is used as a result type unchanged: "Exit Status: 3" gives type 3 and, from
        // the table, the already up to date word.
        m_resultType = status;
    }
    resultWordForType();
}

// The name and the version may come in either order. If the listing ends before both are found,
// name keeps the caller's value, but a version already read is still returned.
QString CEsxcliOutputParser::parseComponentNameAndVersion(const QString& output, QString& name) {
    QString foundName;
    QString version;
    for (const QString& line : output.split(kLineFeed)) {
        if (foundName.isEmpty() && line.contains(kNameField)) {
            const QStringList pieces = line.split(QLatin1Char('.'));
            // The third dotted piece must be exactly Name: "a.b.Name.c=tool" yields "tool", while
            // "a.b.DisplayName.c=tool" is passed over.
            if (pieces.size() >= 3 && pieces.at(2) == kNameField) {
                foundName = listingValue(line);
            }
        }
        if (line.contains(kDisplayVersionField)) {
            version = listingValue(line);
        }
        if (!foundName.isEmpty() && !version.isEmpty()) {
            name = foundName;
            ORQ_LOG(LogLevel::Info, QStringLiteral("Component name is %1 and displayversion is %2")
                                        .arg(foundName, version));
            break;
        }
        ORQ_LOG(LogLevel::Error, QStringLiteral("Component name or version could not be parsed"));
    }
    return version;
}
