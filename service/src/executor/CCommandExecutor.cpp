/*
 * Gives the executor base its default behaviour and its one way of showing a text. The setters
 * ignore their argument and the queries give a fixed answer, so a derived executor overrides only
 * what it supports. displayMessage treats console and log separately: the quiet flags hold back
 * the console, and the kind chooses the log level.
 */
#include "executor/CCommandExecutor.h"

#include <stdexcept>

#include "global/CGlobal.h"

CCommandExecutor::~CCommandExecutor() = default;

int CCommandExecutor::performHostPowerOff() {
    return 1;
}

void CCommandExecutor::setResetServerOverride(bool override) {
    Q_UNUSED(override);
}

void CCommandExecutor::setParameters(const KIntentList& parameters) {
    Q_UNUSED(parameters);
}

void CCommandExecutor::setQueuedRebootPending(bool pending) {
    Q_UNUSED(pending);
}

bool CCommandExecutor::isQueuedRebootRequired() {
    return false;
}

void CCommandExecutor::displayMessage(const QString& message, bool simplify, bool newline, int kind,
                                      int outputFlags) {
    if (message.isEmpty()) {
        return;
    }
    const QString text = simplify ? message.simplified() : message;
    if (!m_autoMode && !m_silent) {
        CGlobal::printToConsole(text, newline);
    }
    switch (kind) {
        case MessageInformation:
            CGlobal::log(LogLevel::Info, __FILE__, __LINE__, text, outputFlags);
            break;
        case MessageError:
            CGlobal::log(LogLevel::Error, __FILE__, __LINE__, text, 0);
            break;
        case MessageWarning:
            CGlobal::log(LogLevel::Warn, __FILE__, __LINE__, text, 0);
            break;
        // MessageConsoleOnly and unknown kinds are not logged, so with a quiet flag set such a
        // text appears nowhere.
        default:
            break;
    }
}

bool CCommandExecutor::isCommandAllowed() {
    throw std::runtime_error("isCommandAllowed() is not implemented");
}
