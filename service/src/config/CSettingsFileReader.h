#ifndef ORQ_CSETTINGSFILEREADER_H
#define ORQ_CSETTINGSFILEREADER_H

#include <QHash>
#include <QString>

#include "kintent/CKIntent.h"

class CCommandExecutor;

// The reader both import commands share: a settings file becomes a list of
// parameter records ("parameter_name" the upper-case key, "parameter_index"
// its option id, "parameter_value" the value) in file order, for the SET
// executor. Lines are trimmed; empty lines and comments ("#", "//") may
// stand anywhere; a key line "[<KEY>]" takes the next meaningful line as its
// value; a key that never gets a value is dropped, and so is a number key
// whose value is the framework's missing integer. An empty or unknown key,
// a value without a key, a second value or an invalid value rejects the whole
// file: the list is then to be thrown away.
class CSettingsFileReader {
public:
    CSettingsFileReader();

    // what both imports show
    static const QString kImportingText;
    static const QString kNotAllowedText;
    static const QString kMissingFileText;
    static const QString kReadErrorText;
    static const QString kImportedText;
    static const QString kImportFailedText;

    // false when the file cannot be opened or its content is rejected
    bool readConfigFile(const QString& path, KIntentList& records, bool quiet) const;
    // the same over the file's text
    bool readConfigText(const QString& text, KIntentList& records, bool quiet) const;
    // the id of an upper-case key of the settable or the internal table
    bool lookupOptionId(const QString& key, int& id) const;
    // the option check of SET; -1 is never valid. A value the check
    // rewrites (REBOOTALLOWED "yes", FORCE "all") is stored rewritten, as
    // the command line's SET stores it.
    static bool isValidOptionValue(int id, QString& value, bool quiet);
    // The records of a file read whole, applied by the SET executor; the
    // importer shows how that went. The SET executor's result.
    static int applyRecords(CCommandExecutor& importer, CCommandExecutor& setExecutor,
                            const KIntentList& records);

private:
    QHash<QString, int> m_settableOptions;
    QHash<QString, int> m_internalOptions;
};

#endif  // ORQ_CSETTINGSFILEREADER_H
