#ifndef ORQ_CREPORT_H
#define ORQ_CREPORT_H

// The agent's human-readable report: the status summary of label/value lines
// and, where the deploy state allows, the component inventory, on the
// console or in a results file. Every value is read afresh through the
// metadata interface; nothing is written back.
//
// CReport.cpp: the summary record, its collection and the output lines.
// CReportUserAction.cpp: "User Action Needed" from the deploy state.
// CReportInventory.cpp: the inventory report and the message lookup.

#include <QFile>
#include <QString>
#include <QStringList>

#include "kintent/CKIntent.h"

class CORQMetadataInterface;

class CReport {
public:
    // File mode opens (and truncates) the file at once; when that fails the
    // report is still collected and its lines are dropped.
    CReport(CORQMetadataInterface* metadata, const QString& fileName, bool writeToFile);
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // the summary, then the inventory report where the deploy state allows
    void writeReport(bool talvarFlag);

    // The "Scheduled Status" text: a "Waiting" status (any case) gets the
    // minutes to or since the scheduled time, as measured on the
    // controller's clock; any other status stays as it is.
    static QString scheduledStatusText(const QString& status, const QString& scheduledTime,
                                       const QString& controllerTime);
    // A registry file's text for a key: its "Resolution", with withMessage
    // its "Message" in front (alone when the resolution is "None"). Empty,
    // with the reason logged, when the file cannot be read or parsed or
    // lacks the key.
    static QString lookupRegistryMessage(const QString& path, const QString& key, bool withMessage);
    // Each argument in turn takes the lowest-numbered placeholder (%1 to
    // %99) left in the text, all its occurrences. One pass over the text: an
    // argument that itself holds "%n" is never substituted again.
    static QString fillPlaceholders(const QString& text, const QStringList& arguments);

    // ---- shared with the status command's server-settings form ----------------
    // One label line: the label padded with "." and the value padded with
    // blanks to their widths; longer texts are not cut.
    static QString labelLine(const QString& label, const QString& value);
    static constexpr int kLabelWidth = 40;
    static constexpr int kValueWidth = 40;
    // The "TaskState" of the BIOS and the local-storage tasks of a
    // task-settings list; a later task of a type overwrites an earlier one,
    // and a task missing a part on the way is skipped.
    static void readTaskStates(const KIntentList& tasks, QString& biosState, QString& storageState);
    // "Bios:%1; LocalStorage:%1; " with "N/A" for an empty state
    static QString taskStatesText(const QString& biosState, const QString& storageState);

private:
    void initSummary();
    void collectStatus(bool talvarFlag);
    QString taskSummaryText(bool talvarFlag) const;
    void collectSchedule();
    void collectUserAction(bool talvarFlag);
    void collectCurrentOperationStatus();
    void collectSecurity();
    int userActionText(bool talvarFlag, QString& text);
    int failureMessageText(QString& text);
    void writeStatusSummary();

    bool loadInventory(bool withDeployResults);
    void writeInventoryReport(bool withDeployResults);
    void splitComponentsByType(const KIntentList& components, KIntentList& softwareAndDrivers,
                               KIntentList& firmware);
    void writeComponent(const QString& title, const KIntentList& components,
                        bool withDeployResults);
    void writeFailedDependencies();
    QString resolveMessage(const QString& key, bool withMessage, bool fromUpdateManager);
    // lookupRegistryMessage over the registry's text, read from path
    static QString registryMessage(const QString& path, const QString& content, const QString& key,
                                   bool withMessage);

    void writeLine(const QString& text);
    void writeField(const QString& label);
    void writeLabelValue(const QString& label, const QString& value);

    // the text of a summary attribute; empty when it is absent
    QString summaryText(const QString& label) const;
    bool hasForceOptionMembers() const;

    CORQMetadataInterface* m_metadata;
    KSharedPtr m_summary;
    KSharedPtr m_inventory;
    QString m_requestStatus;
    QString m_fileName;
    bool m_writeToFile;
    QFile m_file;
};

#endif  // ORQ_CREPORT_H
