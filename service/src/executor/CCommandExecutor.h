#ifndef ORQ_CCOMMANDEXECUTOR_H
#define ORQ_CCOMMANDEXECUTOR_H

// The base of every command executor: the object that carries out one
// command, or one step of a chain the executor factory wires together. It
// holds the two quiet flags and the state interface every executor works
// through, and the one output operation that shows a text on the console
// and records it in the log.

#include <QSharedPointer>
#include <QString>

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

    bool isAutoMode() const { return m_autoMode; }
    bool isSilent() const { return m_silent; }
    CORQMetadataInterface* metadataInterface() const { return m_metadataInterface; }

protected:
    bool m_autoMode;
    bool m_silent;
    CORQMetadataInterface* m_metadataInterface;
};

using CCommandExecutorSharedPtr = QSharedPointer<CCommandExecutor>;

#endif  // ORQ_CCOMMANDEXECUTOR_H
