#ifndef ORQ_CEXPORTCONFIGCOMMANDEXECUTOR_H
#define ORQ_CEXPORTCONFIGCOMMANDEXECUTOR_H

#include <QDateTime>
#include <QString>

#include "executor/CCommandExecutor.h"

class CSettingsFileWriter;

// Writes the agent's settings into a settings file: the EXPORTCONFIG
// command, which prints a summary of the public settings, and the agent's
// own backups, which print nothing. An export that carries the internal
// state (the deploy state, the self-update bookkeeping, the baseline) also
// leaves a copy of the inventory in the staging directory, so that an
// import can take both up again.
class CExportConfigCommandExecutor : public CCommandExecutor {
public:
    // backupMode: one of the agent's backups; fullExport: the internal state
    // is always included. parameters: the command's parameter records, of
    // which the first may name the file ("FILENAME").
    CExportConfigCommandExecutor(bool autoMode, bool silent, bool backupMode,
                                 CORQMetadataInterface* metadataInterface,
                                 const KIntentList& parameters, bool fullExport);
    // A backup: never prints. fileName "backup_cfg.dat" is written in the
    // vital directory, the installation backup beside the program's
    // directory, any other name relative to the log directory.
    CExportConfigCommandExecutor(bool autoMode, bool backupMode, const QString& fileName,
                                 CORQMetadataInterface* metadataInterface, bool fullExport);
    ~CExportConfigCommandExecutor() override;

    // 0 the settings file was written, 1 it was not
    int execute() override;
    // the export is allowed in every deploy state
    bool isCommandAllowed() override;

    // the path a backup of that name is written to, and read back from
    static QString backupFilePath(const QString& fileName);
    // the single "FILENAME" parameter of a backup
    static KIntentList backupParameters(const QString& fileName);
    // OrqToolsConfiguration_dd-MM-yyyy_hh-mm-ss.dat in the program's
    // directory, for the local time now
    static QString getDefaultFileName();
    static QString defaultFileName(const QDateTime& localTime);

    bool isBackupMode() const { return m_backupMode; }
    bool isFullExport() const { return m_fullExport; }
    const KIntentList& parameters() const { return m_parameters; }

private:
    QString fileNameParameter() const;
    // the first directory the command's validator made for the file, when
    // the file's parameter names one
    QString madeDirectoryParameter() const;
    // false when the folder of the installation backup cannot be used;
    // madeDirectory becomes that folder when this call made it
    bool backupDirectoryReady(const QString& path, QString* madeDirectory) const;
    void appendInternalEntries(CSettingsFileWriter& writer, bool selfUpdate) const;
    void appendPublicEntries(CSettingsFileWriter& writer) const;
    void appendRebootOptions(CSettingsFileWriter& writer) const;
    QString getForceOptions() const;
    QString getOptionalComponents() const;
    int exportSystemInventory() const;

    bool m_backupMode;
    bool m_fullExport;
    KIntentList m_parameters;
};

#endif  // ORQ_CEXPORTCONFIGCOMMANDEXECUTOR_H
