/*
 * Prepares record files, message registries and the objects a report reads from, then runs the
 * report with standard output captured and takes the text apart by label. A test changes the two
 * in-memory records first, writes the registries it needs, and calls the console helper, which
 * puts the records on disk before the report runs. The parsing helpers are static and work on the
 * captured text alone. They share one label layout, so expected lines and searches stay in step
 * with each other.
 */
#ifndef ORQ_TESTS_SERVICE_REPORT_REPORTTEST_H
#define ORQ_TESTS_SERVICE_REPORT_REPORTTEST_H

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "AdoptedStaging.h"
#include "CLogSession.h"
#include "COrqTest.h"
#include "LocalOnlyMetadata.h"
#include "adapter/CTQSAdapter.h"
#include "global/CGlobal.h"
#include "report/CReport.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"

// The report over local record files in the test's root:
//
//   /opt/orq/bin                                 the program's directory
//   /opt/orq/data/ORQRegistryEN_Redfish.json     the agent's registry (written per test)
//   /opt/orq/vital/<record class>.json           the records
//   /var/tmp/orq/stagingdirectory/ZAMRegistryEN.json  the update manager's registry
class ReportTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        // The log session is opened before the adapter and closed after it, so it spans the
        // adapter's whole life.
        m_log = std::make_unique<CLogSession>();
        makeDir(QStringLiteral("/opt/orq/vital"));
        makeDir(kStaging);
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        // The flag is static and outlives the fixture, so the value found here is kept for
        // TearDown to put back; otherwise the false set below would leak into later tests.
        m_supportedPlatform = CGlobal::s_isSupportedPlatform;
        CGlobal::s_isSupportedPlatform = false;
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
        // Built last because it takes raw pointers to both the interface double and the store,
        // which in turn were given the adapter.
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        // a plain on-demand server with a staged baseline
        m_data = QJsonObject{{"Mode", "ondemand"},
                             {"OperationRequestor", "OS Administrator"},
                             {"StagingDirectory", rooted(kStaging)},
                             {"PollingIntervalInMinutes", 30},
                             {"Verify", "autoVerify"}};
        // Both records stay in memory until writeRecords runs, so a test can alter single members
        // before that. Empty strings and false flags are written as present keys, which is not the
        // same as leaving the key out.
        m_settings =
            QJsonObject{{"RequestStatus", "Staged"},       {"UriBaseline", "https://host/b.iso"},
                        {"UriBaselineVersion", "2026.12"}, {"OperationMode", "Online"},
                        {"UpdateSubOperationAllowed", ""}, {"EnableBMXQueuedUpdates", false},
                        {"DirectDeploy", false},           {"MessageID", ""}};
    }
    // The metadata goes first because it was given raw pointers to the objects behind it, and the
    // interface double goes before the adapter it was built on.
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        m_adapter.reset();
        CGlobal::s_isSupportedPlatform = m_supportedPlatform;
        m_log.reset();
        COrqTest::TearDown();
    }

    void writeRecord(const QString& className, const QJsonObject& record) const {
        writeFile(QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json"),
                  QJsonDocument(record).toJson());
    }
    // the records as the test set them up
    void writeRecords() const {
        writeRecord(QStringLiteral("CORQData"), m_data);
        writeRecord(QStringLiteral("CORQSettingsData"), m_settings);
    }
    // a registry file of key -> {Message, Resolution}
    void writeRegistry(const QString& hostPath, const QMap<QString, QStringList>& entries) const {
        // Each list needs at least two strings, message first and resolution second, because at()
        // has no fallback for a short list. An entry K with {"m", "r"} becomes "K": {"Message":
        // "m", "Resolution": "r", "Severity": "OK"} under "Messages".
        QJsonObject messages;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            messages.insert(it.key(), QJsonObject{{"Message", it.value().at(0)},
                                                  {"Resolution", it.value().at(1)},
                                                  {"Severity", "OK"}});
        }
        writeFile(hostPath, QJsonDocument(QJsonObject{{"Messages", messages}}).toJson());
    }
    void writeOwnRegistry(const QMap<QString, QStringList>& entries) const {
        writeRegistry(kOwnRegistry, entries);
    }
    // as the stage copies it, into the directory the agent adopted
    void writeUpdateManagerRegistry(const QMap<QString, QStringList>& entries) const {
        // The adopted directory is given with the test's root in front, as in the StagingDirectory
        // record, while writeRegistry takes the bare path.
        adoptStagingDirectory(rooted(kStaging));
        writeRegistry(kStaging + QStringLiteral("/ZAMRegistryEN.json"), entries);
    }
    static QJsonArray messageIds(const QList<QPair<QString, QStringList>>& ids) {
        QJsonArray list;
        for (const auto& id : ids) {
            QJsonObject record{{"MessageID", id.first}};
            // MessageArgs is left out rather than written as an empty array: {"X", {}} gives only
            // a MessageID, {"X", {"a"}} also gets ["a"].
            if (!id.second.isEmpty()) {
                record.insert(QStringLiteral("MessageArgs"), QJsonArray::fromStringList(id.second));
            }
            list.append(record);
        }
        return list;
    }

    // the whole report on the console
    QString consoleReport(bool talvar = false) {
        // Writing here, not in SetUp, lets the report see the changes a test made to the records;
        // it also overwrites both files on each call.
        writeRecords();
        testing::internal::CaptureStdout();
        {
            // The inner scope destroys the report before the capture is read, so output that
            // appears only on destruction would still be included.
            CReport report(m_metadata.get(), QString(), false);
            report.writeReport(talvar);
        }
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }
    static QStringList lines(const QString& output) {
        QStringList result = output.split(QLatin1Char('\n'));
        // A final newline makes split return one empty element too many, so "a\nb\n" gives two
        // lines. Just one is dropped: "a\n\n" keeps its blank line, and empty output gives an
        // empty list.
        if (!result.isEmpty() && result.last().isEmpty()) {
            result.removeLast();
        }
        return result;
    }
    // one label line as the report lays it out
    static QString labelLine(const QString& label, const QString& value) {
        // leftJustified pads but does not cut. "Mode" gets 36 dots, then the colon and blank, then
        // the value filled to 40, 82 characters in all; a longer label or value makes the line
        // longer.
        return label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ") +
               value.leftJustified(40, QLatin1Char(' '));
    }
    static QString labelPrefix(const QString& label) {
        return label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ");
    }
    // the value of a summary label, trailing blanks dropped; null when the
    // report has no such line
    static QString valueOf(const QString& output, const QString& label) {
        for (const QString& line : lines(output)) {
            // The padding dots belong to the search, so "Mode" does not match a line whose label
            // merely begins with that word. The first matching line wins.
            if (line.startsWith(labelPrefix(label))) {
                QString value = line.mid(labelPrefix(label).size());
                while (value.endsWith(QLatin1Char(' '))) {
                    value.chop(1);
                }
                // A label with a blank value must come back empty but not null, since null is what
                // tells the caller that the line is missing.
                return value.isNull() ? QStringLiteral("") : value;
            }
        }
        return QString();
    }
    static bool hasLine(const QString& output, const QString& label) {
        return !valueOf(output, label).isNull();
    }

    // Paths as the program knows them, without the test's root; rooted() adds it where a real host
    // path is needed.
    const QString kStaging = QStringLiteral("/var/tmp/orq/stagingdirectory");
    const QString kOwnRegistry = QStringLiteral("/opt/orq/data/ORQRegistryEN_Redfish.json");

    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QJsonObject m_data;
    QJsonObject m_settings;
    bool m_supportedPlatform = true;
};

#endif  // ORQ_TESTS_SERVICE_REPORT_REPORTTEST_H
