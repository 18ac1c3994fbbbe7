/*
 * Turns the text of a settings file into parameter records and hands them to the SET executor.
 * readConfigFile loads and decodes the file, and readConfigText walks its lines as a small state
 * machine: a key line starts a record, and the next meaningful line is checked by
 * isValidOptionValue and completes it. Keys resolve through two tables filled once in the
 * constructor. A rejected file leaves the record list empty, so applyRecords is meant to run only
 * after a read that returned true.
 */
#include "config/CSettingsFileReader.h"

#include <QFile>
#include <QStringList>

#include "command/CCommand.h"
#include "constants/OptionId.h"
#include "executor/CCommandExecutor.h"
#include "global/AsciiCase.h"
#include "global/CGlobal.h"
#include "global/PrintableText.h"

namespace {

const QString kKeyBegin = QStringLiteral("[<");
const QString kKeyEnd = QStringLiteral(">]");
const QString kHashComment = QStringLiteral("#");
const QString kSlashComment = QStringLiteral("//");

void logReader(const QString& message) {
    ORQ_LOG(LogLevel::Info, message);
}

// What an older export wrote for a number it could not read: the
// framework's missing integer, which is no setting (as a process id it
// would be taken, as a checked one it would refuse the whole file).
bool isMissingNumber(int id, const QString& value) {
    switch (id) {
        case OptionId::POLLINGINTERVALINMINUTES:
        case OptionId::REBOOTDELAY:
        case OptionId::STAGERETRYCOUNT:
        case OptionId::KXZAMPID:
            break;
        default:
            return false;
    }
    bool ok = false;
    // The && makes ok be read only after the conversion has set it; text that is no number is
    // therefore never taken for the missing integer.
    return value.toLongLong(&ok) == CKIntent::kMissingInteger && ok;
}

}  // namespace

const QString CSettingsFileReader::kImportingText =
    QStringLiteral("Importing configuration settings");
const QString CSettingsFileReader::kNotAllowedText =
    QStringLiteral("Current deploy status is %1. ImportConfig command is not allowed");
const QString CSettingsFileReader::kMissingFileText =
    QStringLiteral("Config file %1 does not exist in BPK");
const QString CSettingsFileReader::kReadErrorText =
    QStringLiteral("Error while reading config file %1");
const QString CSettingsFileReader::kImportedText = QStringLiteral(
    "Configuration settings imported successfully and will take effect during "
    "stage/deploy operation");
const QString CSettingsFileReader::kImportFailedText =
    QStringLiteral("Failed to import configuration settings");

CSettingsFileReader::CSettingsFileReader() {
    CCommand::getOptionId(m_settableOptions, m_internalOptions);
}

// The settable table is asked first, so a key present in both gives its settable id. When neither
// holds the key, id stays as the caller set it.
bool CSettingsFileReader::lookupOptionId(const QString& key, int& id) const {
    auto found = m_settableOptions.constFind(key);
    if (found == m_settableOptions.constEnd()) {
        found = m_internalOptions.constFind(key);
        if (found == m_internalOptions.constEnd()) {
            return false;
        }
    }
    id = found.value();
    return true;
}

bool CSettingsFileReader::isValidOptionValue(int id, QString& value, bool quiet) {
    // The test for -1 comes first, so an unknown id never reaches the SET check.
    return id != -1 && CCommand::validateSetValue(id, value, quiet);
}

bool CSettingsFileReader::readConfigFile(const QString& path, KIntentList& records,
                                         bool quiet) const {
    records.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logReader(QStringLiteral("File read operation failed"));
        return false;
    }
    return readConfigText(QString::fromUtf8(file.readAll()), records, quiet);
}

bool CSettingsFileReader::readConfigText(const QString& text, KIntentList& records,
                                         bool quiet) const {
    // Emptied here as well as in readConfigFile, because this method can be called directly with a
    // list that still holds earlier records.
    records.clear();
    // The record under construction: set by a key line, and null again once its value is stored or
    // left out. valueAcceptable is true exactly while it is set.
    KSharedPtr current;
    bool valueAcceptable = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        // a carriage return of a CR-LF file goes with the blanks
        const QString line = rawLine.trimmed();
        // This test comes before the value handling, so an empty or comment line after a key does
        // not count as its value; the key goes on waiting.
        if (line.isEmpty() || line.startsWith(kHashComment) || line.startsWith(kSlashComment)) {
            continue;
        }
        if (line.startsWith(kKeyBegin) && line.endsWith(kKeyEnd)) {
            QString key = line;
            if (!CGlobal::removeMarkers(key, kKeyBegin, kKeyEnd)) {
                logReader(
                    QStringLiteral("Parameter name is an empty string; config file incorrect"));
                records.clear();
                return false;
            }
            // Keys are looked up in upper case, so the file may write them in any ASCII case.
            key = AsciiCase::upper(key);
            int id = -1;
            if (!lookupOptionId(key, id)) {
                logReader(QStringLiteral("Parameter name %1 is invalid").arg(key));
                records.clear();
                return false;
            }
            // a key before it that never got a value is dropped
            current = KSharedPtr::create();
            // With two known keys A and B, the lines [<A>], [<B>], 5 give one record, B with 5:
            // the record of A was never appended.
            current->setString(PARAMETER_NAME_ATTRIBUTE, key);
            current->setInt(PARAMETER_INDEX_ATTRIBUTE, id);
            valueAcceptable = true;
            continue;
        }
        // Reached by a value before any key and by a second value after one. The return also
        // guarantees that current is not null below.
        if (!valueAcceptable) {
            logReader(QStringLiteral("Parameter followed by multiple values"));
            records.clear();
            return false;
        }
        const QString key = current->getString(PARAMETER_NAME_ATTRIBUTE, nullptr);
        if (isMissingNumber(current->getInt(PARAMETER_INDEX_ATTRIBUTE, nullptr), line)) {
            logReader(QStringLiteral("Parameter %1 holds no number; it is left out").arg(key));
            current.reset();
            valueAcceptable = false;
            continue;
        }
        // The check may rewrite its argument, so it gets a copy and the log can still show the
        // line as the file had it.
        QString value = line;
        if (!isValidOptionValue(current->getInt(PARAMETER_INDEX_ATTRIBUTE, nullptr), value,
                                quiet)) {
            logReader(QStringLiteral("Parameter value %1 for parameter %2 is invalid")
                          .arg(PrintableText::of(line), key));
            records.clear();
            return false;
        }
        current->setString(PARAMETER_VALUE_ATTRIBUTE, value);
        // Only complete records enter the list. A key that occurs twice gives two records, in file
        // order.
        records.append(current);
        current.reset();
        valueAcceptable = false;
    }
    // A text with no complete entry is accepted too and gives an empty list.
    return true;
}

int CSettingsFileReader::applyRecords(CCommandExecutor& importer, CCommandExecutor& setExecutor,
                                      const KIntentList& records) {
    // The records must be set before execute(), which applies them. The outcome is shown through
    // the importer, since that is the command the user started.
    setExecutor.setParameters(records);
    const int result = setExecutor.execute();
    if (result == 0) {
        importer.displayMessage(kImportedText, true, true, CCommandExecutor::MessageInformation, 0);
    } else {
        importer.displayMessage(kImportFailedText, true, true, CCommandExecutor::MessageError, 0);
    }
    return result;
}
