#ifndef ORQ_CREBOOTDETECTION_H
#define ORQ_CREBOOTDETECTION_H

#include <QDateTime>
#include <QString>

// Whether the host has rebooted since a boot time was recorded ("LastBootUptime"
// of the tool namespace: local time "yyyyMMddhhmmss"). The host's own boot time
// is now minus its uptime, so two readings of one boot differ by a second or
// so; a tolerance keeps them one boot.
class CRebootDetection {
public:
    enum class Outcome {
        // the recorded text is no time ("None", empty) or the host's boot
        // time is unknown: nothing can be told
        Unknown,
        // the host booted more than the tolerance after the recorded time
        Rebooted,
        // the host booted more than the tolerance before the recorded time
        BootedBefore,
        // within the tolerance either way: the same boot
        SameBoot,
    };

    static constexpr int kToleranceSeconds = 5;
    static const QString kBootTimeFormat;

    // an invalid time for a text that is not a boot time
    static QDateTime parse(const QString& recorded);
    static QString format(const QDateTime& bootTime);
    // the host's boot time; invalid when it cannot be read
    static QDateTime hostBootTime();
    static Outcome compare(const QString& recorded, const QDateTime& hostBootTime);
    // compare with the host's boot time read now
    static Outcome compareWithHost(const QString& recorded);
};

#endif  // ORQ_CREBOOTDETECTION_H
