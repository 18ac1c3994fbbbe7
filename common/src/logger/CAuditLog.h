#ifndef ORQ_CAUDITLOG_H
#define ORQ_CAUDITLOG_H

#include <QMap>
#include <QObject>
#include <QString>

// The controller's event log as the audit log sees it: feeder registration
// and one record per call. The controller channel implements it and installs
// it with CAuditLog::setBackend; until then no backend exists and the audit
// log stays uninitialised, so collected texts stay with the logger.
class IAuditLogBackend {
public:
    virtual ~IAuditLogBackend() = default;
    // registers one feeder per code type (code type -> feeder name); false
    // with a reason in error when the controller refuses or is not reachable
    virtual bool registerFeeders(const QMap<int, QString>& feeders, QString& error) = 0;
    // writes text as one record of the feeder of codeType
    virtual bool writeRecord(int codeType, const QString& text) = 0;
};

// Writes the agent's audit texts into the controller's event log.
class CAuditLog : public QObject {
    Q_OBJECT
public:
    // code types of the feeders
    enum : int {
        ComponentInstallation = 1,
        Information = 2,
        WarningEvent = 3,
        CriticalEvent = 4,
        OnDemand = 6,
        Service = 7,
        Installer = 8
    };

    // registers the feeders; a failure is logged and leaves the log
    // uninitialised
    CAuditLog();

    bool isInitialized() const { return m_initialized; }
    int codeTypeMask() const { return m_codeTypeMask; }

    // one record of the feeder of codeType; when not initialised, tries the
    // registration again and writes nothing
    bool logMessage(const QString& text, int codeType);

    // the records chosen by the bits of targetMask that are also in the
    // code-type mask: bit 0 a component-installation record, bit 1 a plain
    // record of the message
    bool logEvent(const QString& message, int resultCode, const QString& component, bool withResult,
                  int targetMask, int value);

    // feeder names by code type
    static const QMap<int, QString>& feederNames();

    // Installs the controller's event log (not owned); null: none exists.
    static void setBackend(IAuditLogBackend* backend);

private:
    bool registerFeeders();

    bool m_initialized = false;
    int m_codeTypeMask = 3;
};

#endif  // ORQ_CAUDITLOG_H
