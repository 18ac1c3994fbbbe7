#ifndef ORQ_CIMPORTCONFIGCOMMANDEXECUTOR_H
#define ORQ_CIMPORTCONFIGCOMMANDEXECUTOR_H

#include "config/CSettingsFileReader.h"
#include "executor/CCommandExecutor.h"

class CKXToolsSystemInventoryNS;

// IMPORTCONFIG: reads the settings file named by the first parameter
// "FILENAME" and applies the whole of it, in file order, through the SET
// executor it holds; a file with one bad line changes nothing. Asked to
// import everything, or during a self-update, it then restores the
// SystemInventory namespace from the copy an export left in the staging
// directory, which never changes its result.
class CImportConfigCommandExecutor : public CCommandExecutor {
public:
    CImportConfigCommandExecutor(bool autoMode, bool silent,
                                 CORQMetadataInterface* metadataInterface,
                                 const KIntentList& parameters,
                                 const CCommandExecutorSharedPtr& setExecutor,
                                 bool importEverything, bool talvarMode);
    ~CImportConfigCommandExecutor() override;

    // 1 refused, the file missing or unreadable; else the SET executor's result
    int execute() override;
    // the state rule; a refusal has been shown
    bool isCommandAllowed() override;

    bool readConfigFile(const QString& path, KIntentList& records) const;
    bool lookupOptionId(const QString& key, int& id) const;
    // the value check, quiet when this executor is
    bool isValidOptionValue(int id, QString& value) const;
    // 0 the document filled from the exported inventory file, else 1
    int importSystemInventory(CKXToolsSystemInventoryNS& document) const;

    const KIntentList& parameters() const { return m_parameters; }
    const CCommandExecutorSharedPtr& setExecutor() const { return m_setExecutor; }
    bool importEverything() const { return m_importEverything; }
    bool talvarMode() const { return m_talvarMode; }

private:
    int importSettings();
    void restoreSystemInventory();

    KIntentList m_parameters;
    CCommandExecutorSharedPtr m_setExecutor;
    bool m_importEverything;
    bool m_talvarMode;
    CSettingsFileReader m_reader;
};

#endif  // ORQ_CIMPORTCONFIGCOMMANDEXECUTOR_H
