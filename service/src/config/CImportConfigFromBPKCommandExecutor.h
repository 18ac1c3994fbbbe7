#ifndef ORQ_CIMPORTCONFIGFROMBPKCOMMANDEXECUTOR_H
#define ORQ_CIMPORTCONFIGFROMBPKCOMMANDEXECUTOR_H

#include <QStringList>

#include "config/CSettingsFileReader.h"
#include "executor/CCommandExecutor.h"

class CTQSAdapter;

// IMPORTCONFIGFROMBPK: during the agent's own installation, mounts the
// baseline image as virtual DVD, applies the settings file its agent
// package's configuration directory carries through the SET executor it
// holds, and gives the image back. Its own texts go to the log alone; a
// refusal also says why on the console, unless the agent runs it itself.
class CImportConfigFromBPKCommandExecutor : public CCommandExecutor {
public:
    CImportConfigFromBPKCommandExecutor(bool autoMode, bool silent,
                                        CORQMetadataInterface* metadataInterface,
                                        CTQSAdapter* tqsAdapter,
                                        const CCommandExecutorSharedPtr& setExecutor);
    ~CImportConfigFromBPKCommandExecutor() override;

    // 1 refused or a settings file that cannot be read; the mounter's result
    // when the mount failed; the SET executor's result when it ran; 0 when
    // the image holds no settings file
    int execute() override;
    // only while IsSelfUpdate is true and the request is "Installing"
    bool isCommandAllowed() override;

    bool readConfigFile(const QString& path, KIntentList& records) const;
    bool lookupOptionId(const QString& key, int& id) const;
    // the value check, never quiet: its texts reach the console
    bool isValidOptionValue(int id, QString& value) const;
    // the "orq_cfg.dat" of the first agent configuration directory in the
    // packages directory of the first mount point that has one; empty when
    // there is none
    static QString findSettingsFile(const QStringList& mountPoints);

    CTQSAdapter* tqsAdapter() const { return m_tqsAdapter; }
    const CCommandExecutorSharedPtr& setExecutor() const { return m_setExecutor; }

    // the wildcard of the agent package's configuration directory
    static const QString kConfigDirectoryPattern;
    static const QString kSettingsFileName;
    // the virtual-media device the image goes into
    static const QString kMediaType;
    // why a refused import did nothing: the one line it shows
    static const QString kNotSelfUpdatingText;

private:
    int applySettingsFile(const QString& path);

    CTQSAdapter* m_tqsAdapter;
    CCommandExecutorSharedPtr m_setExecutor;
    CSettingsFileReader m_reader;
};

#endif  // ORQ_CIMPORTCONFIGFROMBPKCOMMANDEXECUTOR_H
