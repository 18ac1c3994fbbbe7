#ifndef ORQ_TESTS_CLOGCAPTURE_H
#define ORQ_TESTS_CLOGCAPTURE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "logger/CAuditLog.h"
#include "logger/CSystemLog.h"

// Catches the system-log calls of the process while it lives.
class CFakeSyslog : public ISystemLogSink {
public:
    CFakeSyslog() { CSystemLog::setSink(this); }
    ~CFakeSyslog() override { CSystemLog::setSink(nullptr); }

    void open(const char* identity) override { opened = QByteArray(identity); }
    void write(int priority, const QByteArray& text) override { calls.append({priority, text}); }
    void close() override { ++closed; }

    // the texts of the calls at one priority, joined
    QByteArray joined(int priority) const {
        QByteArray text;
        for (const auto& call : calls) {
            if (call.first == priority) {
                text += call.second;
            }
        }
        return text;
    }

    QList<QPair<int, QByteArray>> calls;
    QByteArray opened;
    int closed = 0;
};

// Stands in for the event-log client while it lives: takes every
// registration and description, and keeps the records the audit log sends
// as (code type, text), the chunks of a log record joined again.
class CFakeEventLog : public IAuditLogBackend {
public:
    CFakeEventLog() { CAuditLog::setBackend(this); }
    ~CFakeEventLog() override { CAuditLog::setBackend(nullptr); }

    bool initTallyboxLibrary() override { return true; }
    void terminateTallyboxLibrary() override {}
    int32_t allocateTallyboxClass(const char*) override { return 1; }
    int32_t registerTallyboxFeeder(const char*, int32_t, uint32_t, int32_t,
                                   int32_t* handle) override {
        ++registrations;
        *handle = kHandle;
        return acceptRegistration ? 0 : 1;
    }
    int32_t unregisterTallyboxFeeder(int32_t) override { return 0; }
    int32_t setTallyboxFeederCode(int32_t, uint32_t code) override {
        m_code = int(code);
        return 0;
    }
    int32_t describeTallyboxCode(int32_t, uint32_t, const void*) override { return 0; }
    int32_t describeTallyboxField(int32_t, uint32_t, const void*) override { return 0; }
    int32_t logTallyboxData(int32_t, const void* data, uint32_t size) override {
        const QByteArray payload(static_cast<const char*>(data), int(size));
        const bool logForm =
            m_code == CAuditLog::ComponentInstallation || m_code >= CAuditLog::OnDemand;
        // log records: a flags byte, the chunk marker, the source id; events: the source id
        const int sourceAt = logForm ? 2 : 0;
        const int textAt = payload.indexOf('\0', sourceAt) + 1;
        m_pending += payload.mid(textAt, payload.size() - textAt - 1);
        const char marker = logForm ? payload[1] : 3;
        if (marker == 3) {
            const QPair<int, QString> record(m_code, QString::fromUtf8(m_pending));
            offered.append(record);
            if (m_accepted && acceptRecords) {
                records.append(record);
            }
            m_pending.clear();
            m_accepted = true;
        } else {
            m_accepted = m_accepted && acceptRecords;
        }
        return acceptRecords ? 0 : 1;
    }

    // the texts offered, without the audit log's own banner records
    QStringList offeredEvents() const {
        QStringList texts;
        for (const auto& record : offered) {
            if (!record.second.startsWith(QStringLiteral("ORQ Version: "))) {
                texts << record.second;
            }
        }
        return texts;
    }

    bool acceptRegistration = true;
    bool acceptRecords = true;
    int registrations = 0;
    QList<QPair<int, QString>> offered;
    QList<QPair<int, QString>> records;

private:
    static constexpr int32_t kHandle = 7;
    int m_code = 0;
    QByteArray m_pending;
    bool m_accepted = true;
};

// the record timestamps of a log text replaced by "<T>"
inline QString maskTimestamps(const QString& text) {
    static const QRegularExpression stamp(QStringLiteral(
        R"([A-Z][a-z]{2}-[0-3]\d-\d{4} (0\d|1[0-2]):[0-5]\d:[0-5]\d:\d{3} (am|pm))"));
    QString masked = text;
    return masked.replace(stamp, QStringLiteral("<T>"));
}

#endif  // ORQ_TESTS_CLOGCAPTURE_H
