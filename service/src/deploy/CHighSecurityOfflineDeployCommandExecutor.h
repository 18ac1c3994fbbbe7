#ifndef ORQ_CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H
#define ORQ_CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H

#include <QList>
#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

// DEPLOY "offlinehighsecurity", in the offline (TALVAR) mode only: reads the
// install set "installset.json" from a USB mount point, copies the component
// files it names from the boot volume's package directory into the fixed
// staging directory, and hands each component with its parameters to the
// deploy step, honouring each entry's wait. The outcome shows only in the
// log; the result is always 1.
class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor {
public:
    // one usable element of the install set's "Sequence"
    struct InstallSetEntry {
        QString fileName;
        QString executionParameters;
        int waitTimeSeconds = 0;
    };

    CHighSecurityOfflineDeployCommandExecutor(bool autoMode, bool silent,
                                              CORQMetadataInterface* metadataInterface,
                                              bool offline);
    ~CHighSecurityOfflineDeployCommandExecutor() override;

    // 1 in every case
    int execute() override;
    // true in the offline mode; otherwise the refusal is logged
    bool isCommandAllowed() override;

    // Appends the usable elements of the install set at path in file order;
    // a file that cannot be read (also a link, no regular file, or larger
    // than kInstallSetMaxBytes), is not JSON or has no "Sequence" adds
    // nothing.
    static void parseInstallSet(const QString& path, QList<InstallSetEntry>& entries);
    // The same on the content read once; when nothing is added, *reason
    // (when given) says why.
    static void parseInstallSetContent(const QByteArray& content, QList<InstallSetEntry>& entries,
                                       QString* reason = nullptr);
    // logs the component with its parameters; installs nothing
    void deployComponent(const QString& stagingDirectory, const QString& fileName,
                         const QStringList& parameters);

    bool offline() const { return m_offline; }

    // the most of the medium's install set that is read (a few hundred
    // components fill some kilobytes); a larger file is refused unread
    static constexpr qint64 kInstallSetMaxBytes = 1024 * 1024;

    // host path: where the components come from (they are copied to
    // OFFLINE_STAGING_DIRECTORY_PATH)
    static inline const QString BOOT_VOLUME_PATH = QStringLiteral("/mnt/boot");

private:
    bool m_offline;
};

#endif  // ORQ_CHIGHSECURITYOFFLINEDEPLOYCOMMANDEXECUTOR_H
