#include "logger/CAuditLog.h"

#include <atomic>

#include "global/CGlobal.h"
#include "logger/CSystemLog.h"

namespace {

std::atomic<IAuditLogBackend*> s_backend{nullptr};

const int kComponentRecordBit = 0x1;
const int kPlainRecordBit = 0x2;

// the reason given while no controller channel exists
const char* const kNoChannelReason = "controller channel not available";

// the text of a component-installation record with a result; empty for a
// result without a text of its own
QString installationText(const QString& component, int resultCode) {
    if (resultCode == 0) {
        return component + QStringLiteral(" Installation Success");
    }
    if (resultCode < 0) {
        return component + QStringLiteral(" Installation Failed");
    }
    if (resultCode == 1) {
        return component + QStringLiteral(" Installation Success, Reboot Required");
    }
    if (resultCode == 2) {
        return component + QStringLiteral(" Installation not needed, Upto Date");
    }
    return QString();
}

}  // namespace

CAuditLog::CAuditLog() : QObject(nullptr) {
    m_initialized = registerFeeders();
}

const QMap<int, QString>& CAuditLog::feederNames() {
    static const QMap<int, QString> names = {
        {ComponentInstallation, QStringLiteral("ORQ Component Installation Logs")},
        {Information, QStringLiteral("ORQ Information Logs")},
        {WarningEvent, QStringLiteral("ORQ Warning Event")},
        {CriticalEvent, QStringLiteral("ORQ Critical Event")},
        {OnDemand, QStringLiteral("ORQ OnDemand Logs")},
        {Service, QStringLiteral("ORQ Service Logs")},
        {Installer, QStringLiteral("ORQ Installer Logs")},
    };
    return names;
}

void CAuditLog::setBackend(IAuditLogBackend* backend) {
    s_backend.store(backend);
}

bool CAuditLog::registerFeeders() {
    IAuditLogBackend* backend = s_backend.load();
    QString error = QString::fromLatin1(kNoChannelReason);
    if (backend != nullptr && backend->registerFeeders(feederNames(), error)) {
        return true;
    }
    ORQ_LOG(LogLevel::Warn, QStringLiteral("Feeder Registration failed %1").arg(error));
    return false;
}

bool CAuditLog::logMessage(const QString& text, int codeType) {
    if (!m_initialized) {
        m_initialized = registerFeeders();
        return false;
    }
    IAuditLogBackend* backend = s_backend.load();
    return backend != nullptr && backend->writeRecord(codeType, text);
}

bool CAuditLog::logEvent(const QString& message, int resultCode, const QString& component,
                         bool withResult, int targetMask, int value) {
    Q_UNUSED(value);
    const int chosen = targetMask & m_codeTypeMask;
    IAuditLogBackend* backend = m_initialized ? s_backend.load() : nullptr;
    bool written = true;
    if (chosen & kComponentRecordBit) {
        QString text = message;
        if (withResult) {
            const QString resultText = installationText(component, resultCode);
            if (!resultText.isEmpty()) {
                text = resultText;
                CSystemLog::write(CSystemLog::kInfo, text.toUtf8());
            }
        }
        written =
            backend != nullptr && backend->writeRecord(ComponentInstallation, text) && written;
    }
    if (chosen & kPlainRecordBit) {
        written = backend != nullptr && backend->writeRecord(Information, message) && written;
    }
    if (!written) {
        ORQ_LOG(LogLevel::Warn, QStringLiteral("Log to Tallybox failed"));
    }
    return written;
}
