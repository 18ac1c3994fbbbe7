#ifndef ORQ_CCOMMAND_H
#define ORQ_CCOMMAND_H

// One command of the agent: its index, its name and the rest of its command
// line as one argument text. The command's validator (chosen by index in
// validateParameters) checks the text, adds the parameters and, only when
// the whole text is accepted, builds the command record of class "command"
// that everything downstream reads. A refused command keeps an empty record,
// so users test the record for "command_name".
//
// CCommand.cpp holds the record and the generic validators,
// CCommandOptions.cpp the option table and SET (the option value checks
// themselves are COptionValueCheck's, shared with the namespace documents),
// CCommandValidation.cpp the dispatch and the per-command validators.

#include <QHash>
#include <QString>
#include <QStringList>

#include "constants/CommandConstants.h"
#include "kintent/CKIntent.h"

class CORQMetadataInterface;

// names and kinds of the command record and of its parameter records
inline const QString COMMAND_RECORD_CLASS = QStringLiteral("command");
inline const QString COMMAND_NAME_ATTRIBUTE = QStringLiteral("command_name");
inline const QString COMMAND_INDEX_ATTRIBUTE = QStringLiteral("command_index");
inline const QString COMMAND_PARAMETERS_ATTRIBUTE = QStringLiteral("parameters");
inline const QString PARAMETER_LIST_ATTRIBUTE = QStringLiteral("parameter");
inline const QString PARAMETER_NAME_ATTRIBUTE = QStringLiteral("parameter_name");
inline const QString PARAMETER_VALUE_ATTRIBUTE = QStringLiteral("parameter_value");
inline const QString PARAMETER_INDEX_ATTRIBUTE = QStringLiteral("parameter_index");
// the first directory an export's validator made for the file, when it made one
inline const QString PARAMETER_MADE_DIRECTORY_ATTRIBUTE =
    QStringLiteral("parameter_made_directory");
// the refusal reason of a path where nothing exists (%1 the path, escaped)
inline const QString NO_SUCH_PATH_REASON = QStringLiteral("No file or folder exists at %1");

class CCommand {
public:
    CCommand(int index, const QString& name, const QString& argumentText,
             CORQMetadataInterface* metadataInterface);
    ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // back to a fresh command with new empty records; records handed out
    // earlier keep their content
    void initialize(int index, const QString& name, const QString& argumentText);

    int index() const { return m_index; }
    QString name() const { return m_name; }
    QString argumentText() const { return m_argumentText; }
    CORQMetadataInterface* metadataInterface() const { return m_metadataInterface; }
    // the record users read: class "command" once built, empty otherwise
    KSharedPtr commandRecord() const { return m_commandRecord; }
    // the parameter list as added so far, built or not
    KSharedPtr parametersRecord() const { return m_parametersRecord; }
    // why the validator refused, where the user can mend it; empty otherwise
    QString refusalReason() const { return m_refusalReason; }

    // appends one parameter record ("parameter_index" = the current
    // parameter index); nothing is checked
    void addParameter(const QString& name, const QString& value);
    void buildCommandRecord();

    // ---- the generic validators -------------------------------------------
    bool validateNoParameters();
    // name=value tokens, or a name whose value is the next token; every name
    // must be one of allowedNames (any ASCII case); names are stored upper case
    bool parseNamedParameters(const QStringList& allowedNames);
    // a path where something exists, stored as FILENAME
    bool validateParametersImportConfigCommand();
    // nothing, or a path whose directory exists or can be created, stored
    // cleaned as FILENAME; a directory made for it is named in the record's
    // PARAMETER_MADE_DIRECTORY_ATTRIBUTE, for the export to take back
    bool validateParametersExportConfigCommand();
    // nothing, or "short"
    bool validateParametersVersionCommand();

    // ---- option keys and values ---------------------------------------------
    // settable table emptied and filled with the 19 settable names; the 10
    // internal names entered into the internal table beside what it holds
    static void getOptionId(QHash<QString, int>& settableOptions,
                            QHash<QString, int>& internalOptions);
    // true when value is acceptable for the option id; ids 4 and 23 may
    // rewrite it; a refusal is reported (except for id 21, which is silent)
    static bool validateOptionValue(int optionId, QString& value, bool quiet);
    // validateOptionValue for a value an administrator gives (SET and the
    // settings file of an import); a reboot message must also hold no
    // control character, as the controller's documents need not
    static bool validateSetValue(int optionId, QString& value, bool quiet);
    static bool checkInternalOption(int optionId, const QString& value, bool allowed, bool quiet);
    // prints unless quiet, always logs
    static void reportInvalidOption(const QString& message, bool quiet);
    static bool isValidOptionalComponents(const QString& value);
    static bool isValidForceValue(QString& value);
    bool validateParametersSetCommand();

    // ---- the dispatch by index and the per-command validators ---------------
    bool validateParameters();
    bool validateParametersStatusCommand();
    bool validateParametersStageCommand();
    bool validateParametersDeployCommand();
    bool validateParametersDeployRebootCommand();
    bool validateParametersClearStagingCommand();
    bool validateParametersActivateCommand();
    bool validateParametersStopCommand();
    bool validateParametersStartCommand();
    bool validateParametersVerifyCommand();
    bool validateParametersCreateCommand();
    bool validateParametersConfigureCommand();
    bool validateParametersInstallFinishCommand();
    bool validateParametersBmxQueuedUpdateCommand();
    bool validateParametersImportKeysCommand();

private:
    // A token "name=value": the name, and as value everything after the
    // first "=" (a password may hold "=" itself); no value without "=".
    struct Token {
        QString name;
        QString value;
        bool hasValue = false;
    };
    static Token splitToken(const QString& token);
    // empty text accepted without parameters, anything else parsed by name
    bool validateNamedParameters(const QStringList& allowedNames);
    bool validateReturnCodeParameter(const QString& firstLogLine);

    int m_index = 0;
    int m_currentParameterIndex = -1;
    CORQMetadataInterface* m_metadataInterface = nullptr;
    QString m_name;
    QString m_argumentText;
    QString m_refusalReason;
    QHash<QString, int> m_settableOptions;
    QHash<QString, int> m_internalOptions;
    KSharedPtr m_parametersRecord;
    KSharedPtr m_commandRecord;
};

#endif  // ORQ_CCOMMAND_H
