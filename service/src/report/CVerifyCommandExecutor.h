#ifndef ORQ_CVERIFYCOMMANDEXECUTOR_H
#define ORQ_CVERIFYCOMMANDEXECUTOR_H

#include <QDateTime>
#include <QString>

#include "executor/CCommandExecutor.h"
#include "executor/CKXToolsServiceManager.h"

// VERIFY: confirms that an installed baseline has taken effect and moves the
// deploy state to "Activated" or "ActivateFailed". As the command it first
// checks that the server rebooted since the install ("force": activates
// without checks); inside the deploy chains (autoVerify) it checks at once.
// "Verify" of "KXORQ" guards it: "verifying" while it runs, "noVerify" once
// a verification was performed.
class CKXZAMAdapter;

class CVerifyCommandExecutor : public CCommandExecutor {
public:
    // results
    static constexpr int kRefused = 15;
    static constexpr int kNotActivated = 1;
    // how far apart two boot times may lie and still be one boot
    static constexpr int kRebootWindowSeconds = 5;
    // the text of "LastBootUptime"
    static inline const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");

    // deregisterExecutor: run to stop and deregister the service used for
    // the autoverification; autoVerify: verify without reboot detection (the
    // deploy chains); force: activate without checks
    CVerifyCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface,
                           const CCommandExecutorSharedPtr& deregisterExecutor,
                           const CKXToolsServiceManagerSharedPtr& serviceManager, bool autoVerify,
                           bool force);
    ~CVerifyCommandExecutor() override;

    // 15 refused; 34 activated; 74 or 76 activation failed; 0 already
    // activated; 1 no reboot detected; else a failed write's result
    int execute() override;
    bool isCommandAllowed() override;

    // what a current boot time says against the stored one
    enum class Reboot { Detected, NotDetected, WentBackwards };
    // an invalid time on either side cannot show a reboot
    static Reboot compareBootTimes(const QDateTime& stored, const QDateTime& current);

    const CCommandExecutorSharedPtr& deregisterExecutor() const { return m_nextExecutor; }
    const CKXToolsServiceManagerSharedPtr& serviceManager() const { return m_serviceManager; }
    bool autoVerify() const { return m_forceflag; }
    bool force() const { return m_forceVerify; }

protected:
    // the host's current boot time; false when it could not be read
    virtual bool readBootTime(QDateTime& bootTime);

private:
    int run();
    // runs the deregister executor when the service was registered only for
    // the autoverification; its result, or the given one
    int stopAutoVerificationService(bool applies, int result);
    // the reboot detection; true when it went on to the checks
    bool detectReboot(const QString& previousVerify, int& result);
    // the checks and the activation; the file-name flag of the end
    bool checkAndActivate(const QString& stagingDirectory, int& result);
    int activateAfterChecks(CKXZAMAdapter& adapter, bool newFileNames);
    int forceActivation(const QString& previousVerify);
    void writeVerify(const QString& value, const QString& logged, const QString& failed);
    int finish(int result, const QString& stagingDirectory, bool newFileNames);

    CCommandExecutorSharedPtr m_nextExecutor;
    CKXToolsServiceManagerSharedPtr m_serviceManager;
    bool m_forceflag;
    bool m_forceVerify;
    // the boot time read in this run (invalid when none was)
    QDateTime m_currentBootTime;
    // the staging-directory policy refused the directory in this run (its
    // reason logged): nothing more is run from it
    bool m_stagingRefused = false;
};

#endif  // ORQ_CVERIFYCOMMANDEXECUTOR_H
