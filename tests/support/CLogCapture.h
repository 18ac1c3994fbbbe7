#ifndef ORQ_TESTS_CLOGCAPTURE_H
#define ORQ_TESTS_CLOGCAPTURE_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QString>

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

// Stands in for the controller's event log while it lives.
class CFakeEventLog : public IAuditLogBackend {
public:
    CFakeEventLog() { CAuditLog::setBackend(this); }
    ~CFakeEventLog() override { CAuditLog::setBackend(nullptr); }

    bool registerFeeders(const QMap<int, QString>& names, QString& error) override {
        ++registrations;
        feeders = names;
        if (!acceptRegistration) {
            error = QStringLiteral("refused by test");
        }
        return acceptRegistration;
    }
    bool writeRecord(int codeType, const QString& text) override {
        offered.append({codeType, text});
        if (acceptRecords) {
            records.append({codeType, text});
        }
        return acceptRecords;
    }

    bool acceptRegistration = true;
    bool acceptRecords = true;
    int registrations = 0;
    QMap<int, QString> feeders;
    QList<QPair<int, QString>> offered;
    QList<QPair<int, QString>> records;
};

// the record timestamps of a log text replaced by "<T>"
inline QString maskTimestamps(const QString& text) {
    static const QRegularExpression stamp(QStringLiteral(
        R"([A-Z][a-z]{2}-[0-3]\d-\d{4} (0\d|1[0-2]):[0-5]\d:[0-5]\d:\d{3} (am|pm))"));
    QString masked = text;
    return masked.replace(stamp, QStringLiteral("<T>"));
}

#endif  // ORQ_TESTS_CLOGCAPTURE_H
