#ifndef ORQ_CCOMMANDEXECUTOR_H
#define ORQ_CCOMMANDEXECUTOR_H

// The base of every command executor: the object that carries out one
// command, or one step of a chain the executor factory wires together. It
// holds the two quiet flags and the state interface every executor works
// through, and the one output operation that shows a text on the console
// and records it in the log; and the deploy-state and message bookkeeping
// (CCommandExecutorState.cpp) through which every executor reports what it
// is doing and how its request ended.

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "kintent/CKIntent.h"

class CORQMetadataInterface;

class CCommandExecutor {
public:
    // what displayMessage records in the log
    enum MessageKind : int {
        MessageInformation = 0,  // INFO, with the caller's output flags
        MessageError = 1,        // ERROR
        MessageWarning = 2,      // WARN
        MessageConsoleOnly = 3,  // nothing
    };

    // autoMode: runs on the agent's own initiative; silent: runs as a quiet
    // step of another operation. Either one keeps the console quiet, never
    // the log.
    CCommandExecutor(bool autoMode, bool silent, CORQMetadataInterface* metadataInterface)
        : m_autoMode(autoMode), m_silent(silent), m_metadataInterface(metadataInterface) {}
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    // ---- virtual operations, in slot order ----------------------------------
    virtual ~CCommandExecutor();
    // 0 or a message code (34 "Success" counts as success too)
    virtual int execute() = 0;
    // 1: nothing to power off
    virtual int performHostPowerOff();
    virtual void setResetServerOverride(bool override);
    virtual void setParameters(const KIntentList& parameters);
    virtual void setQueuedRebootPending(bool pending);
    virtual bool isQueuedRebootRequired();
    // the message (simplified to one line when asked) on standard output
    // unless a quiet flag is set, then in the log as its kind says; an empty
    // message shows and logs nothing
    virtual void displayMessage(const QString& message, bool simplify, bool newline, int kind,
                                int outputFlags);
    // asked only by the executor itself; one that keeps this default must
    // never ask, because it throws std::runtime_error
    virtual bool isCommandAllowed();

    // ---- deploy state and messages ---------------------------------------------
    // One deploy-state change: "RequestStatus" = state and "MessageID" = the
    // key of messageCode in "Settings", with the writes some states bring,
    // the additional messages (the codes with their argument lists, the
    // update manager's message id) and the report to the external manager.
    // 0 written and reported; 1 when "MessageID" or "RequestStatus" could
    // not be written; the code itself when it has no message key; else the
    // report's result (17: the request changed on the controller meanwhile).
    // What it adds to the lists stays inside the call.
    int setStateAndMessage(QString state, int messageCode, QList<int> additionalCodes = {},
                           bool skipDependencyReport = false, QList<QStringList> argumentLists = {},
                           QString updateManagerMessageId = QString());
    // Replaces the additional messages alone: 0, 1 for an empty list or a
    // failed write, else the report's result.
    int setAdditionalMessage(const QList<int>& codes);
    // A progress message during a long run (split: the arguments are split
    // at ","); a failed write is only logged.
    void setGranularStatus(int messageCode, const QString& arguments, bool split);
    // Always ten message records: the last controller message id when there
    // is one, the update manager's id when given, one per code (with its
    // argument list), then free slots; codes beyond the ten are dropped.
    KIntentList buildMessageArgs(QList<int> codes, QList<QStringList> argumentLists,
                                 QString updateManagerMessageId);

    bool isAutoMode() const { return m_autoMode; }
    bool isSilent() const { return m_silent; }
    CORQMetadataInterface* metadataInterface() const { return m_metadataInterface; }

protected:
    bool m_autoMode;
    bool m_silent;
    CORQMetadataInterface* m_metadataInterface;

private:
    // the report to the external manager after a state or message write
    int reportToExternalManager();
};

using CCommandExecutorSharedPtr = QSharedPointer<CCommandExecutor>;

#endif  // ORQ_CCOMMANDEXECUTOR_H
