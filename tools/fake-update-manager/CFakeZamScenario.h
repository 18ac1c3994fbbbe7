#ifndef ORQ_FAKE_ZAM_SCENARIO_H
#define ORQ_FAKE_ZAM_SCENARIO_H

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What one run of the fake does, from the JSON file named by
// FAKE_ZAM_SCENARIO (see README.md); every member is optional.
struct CFakeZamScenario {
    struct DetailsFile {
        QString name;       // below /var/log/zam
        QStringList steps;  // contents, written one after the other
        int stepMs = 0;     // pause after each step
    };
    struct Report {
        QString path;  // host path, or relative to the report directory
        QString content;
    };

    QString version = QStringLiteral("8.1.0");
    int versionExitCode = 0;
    int exitCode = 0;
    int runMs = 0;
    // "nostart": dies by SIGKILL before it reads anything (no exit code);
    // "hang": journals, then never ends
    QString fault;
    // a service process line added to the ps fake's listing
    bool serviceProcess = false;
    QList<DetailsFile> executionDetails;
    QList<Report> reports;
    // the combined report a stage or verify run writes into its report
    // directory (see README.md); empty: none
    QJsonObject combinedReport;
    // the install details a deploy run (an input without DRYRUN=YES) writes
    // into the per-host log directory (see README.md); empty: none
    QJsonObject installDetails;
    // where the runs are journaled (a real path); default
    // $ORQ_ROOT/fake-update-manager.journal
    QString journal;

    // false when the file is named but cannot be read as such a scenario
    static bool load(CFakeZamScenario& scenario);
};

#endif  // ORQ_FAKE_ZAM_SCENARIO_H
