#ifndef ORQ_CHOSTOUTPUT_H
#define ORQ_CHOSTOUTPUT_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// How the host queries of CGlobal read what the host's commands print. The
// reading is kept apart from running the commands, so that each can be
// tried on any text (tests/fuzz). Nothing here runs, logs or throws.
class CHostOutput {
public:
    CHostOutput() = delete;

    // "vmware -v": the text up to its first NUL, split at single blanks; the
    // third part is the version. False (version untouched) without one.
    static bool esxiVersion(const QByteArray& output, QString& version);
    // the major number of an ESXi version text: its first three characters
    // as a number, truncated (7 for "7.0.3"); 0 when they are no number or
    // one beyond an int
    static int esxiMajorVersion(const QString& version);
    // a text as a floating-point number truncated toward zero; 0 when it is
    // no number ("7.0.0") or one beyond an int
    static int truncatedNumber(const QString& text);
    // df's available 1024-byte blocks (all sed and awk leave of its output)
    // in bytes; text that is no number counts as 0
    static quint64 freeSpaceBytes(const QByteArray& output);
    // now minus esxcli's uptime in microseconds (0 when no number); true
    // when the uptime is at least one second
    static bool bootTime(const QString& uptimeText, const QDateTime& now, QDateTime& bootTime);
    // esxcli's maintenance-mode answer: 0 when it reads Disabled, else 1
    static int maintenanceMode(const QString& content);
    // whether a line of ps names the process (a regular expression) followed
    // by the end of the line or a blank
    static bool listsProcess(const QByteArray& output, const QString& processName);
    // the tool's service instances ("orq /svc") and its other instances
    // ("orq -...") in "ps -fC orq"
    static void countServiceProcesses(const QByteArray& output, int& serviceInstances,
                                      int& otherInstances);
    // rpm's version text: the numbers before its first two "." (0 when not
    // a number); false when it has no "."
    static bool rpmVersion(const QByteArray& output, int& major, int& minor);
    // the generation label of dmidecode's product name (such as "Wex10");
    // false (generation untouched) without one
    static bool serverGeneration(const QByteArray& output, QString& generation);
};

#endif  // ORQ_CHOSTOUTPUT_H
