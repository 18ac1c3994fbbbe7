#include "global/CRebootDetection.h"

#include "global/CGlobal.h"

const QString CRebootDetection::kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");

QDateTime CRebootDetection::parse(const QString& recorded) {
    return QDateTime::fromString(recorded.trimmed(), kBootTimeFormat);
}

QString CRebootDetection::format(const QDateTime& bootTime) {
    return bootTime.toString(kBootTimeFormat);
}

QDateTime CRebootDetection::hostBootTime() {
    QDateTime bootTime;
    // a failed query may still leave a time (now, for an unreadable uptime):
    // taken as it stands that would look like a reboot just now
    if (!CGlobal::getSystemBootTime(bootTime)) {
        return QDateTime();
    }
    return bootTime;
}

CRebootDetection::Outcome CRebootDetection::compare(const QString& recorded,
                                                    const QDateTime& hostBootTime) {
    const QDateTime stored = parse(recorded);
    if (!stored.isValid() || !hostBootTime.isValid()) {
        return Outcome::Unknown;
    }
    if (stored.addSecs(kToleranceSeconds) < hostBootTime) {
        return Outcome::Rebooted;
    }
    if (hostBootTime < stored.addSecs(-kToleranceSeconds)) {
        return Outcome::BootedBefore;
    }
    return Outcome::SameBoot;
}

CRebootDetection::Outcome CRebootDetection::compareWithHost(const QString& recorded) {
    return compare(recorded, hostBootTime());
}
