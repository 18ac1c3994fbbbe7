/*
 * Supplies the starting state for tests of the configuration commands: two JSON records held in
 * memory, a way to edit them by dotted path, and a step that writes them to the local store.
 * Setting up fills the records with valid values; a test then edits them and calls store() before
 * running code that reads the store. Edits made after that call stay in memory until it is called
 * again.
 */
#ifndef ORQ_TESTS_SERVICE_CONFIG_CONFIGSTATETEST_H
#define ORQ_TESTS_SERVICE_CONFIG_CONFIGSTATETEST_H

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "AdoptedStaging.h"
#include "global/CGlobal.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/LocalStoreTest.h"

// sets (undefined: removes) a member by its dotted path, children included
inline void setMember(QJsonObject& record, const QString& path, const QJsonValue& value) {
    // Splits at the first dot and leaves the rest to the recursion: for "RebootOptions.Action" the
    // dot is at 13, so the child is "RebootOptions" and the remaining path is "Action".
    const int dot = path.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        // Only undefined removes; a JSON null is stored as a value.
        if (value.isUndefined()) {
            record.remove(path);
        } else {
            record.insert(path, value);
        }
        return;
    }
    // Yields an empty object when the member is missing or is no object, so absent parents are
    // created on the way, even when the call is meant to remove something below them.
    QJsonObject child = record.value(path.left(dot)).toObject();
    setMember(child, path.mid(dot + 1), value);
    // The child is a copy, so without putting it back the change would be lost; each level does
    // this as the recursion returns.
    record.insert(path.left(dot), child);
}

// A complete, valid agent state (the "KXORQ" and "Settings" records) that
// the configuration commands read and write, over the local store.
class ConfigStateTest : public LocalStoreTest {
protected:
    void SetUp() override {
        // Has to come first, because the metadata interface below is built on the base's m_store.
        LocalStoreTest::SetUp();
        CGlobal::initLogDirectory();
        m_metadata = std::make_unique<CORQMetadataInterface>(nullptr, m_store.get(), false);
        // longer than a summary column, with the root in front
        m_staging = adoptStagingDirectory(
            rooted(QStringLiteral("/opt/orq/tmp/staging-directory-of-the-export")));
        // Must follow the line that sets m_staging, whose value goes into the StagingDirectory
        // member.
        resetState();
    }
    void TearDown() override {
        // The interface was given a bare pointer to the store, so it is released before the base
        // tears down.
        m_metadata.reset();
        LocalStoreTest::TearDown();
    }

    // Replaces both objects whole, so members that a test added or removed are undone as well. The
    // store is not touched.
    void resetState() {
        m_tools = QJsonObject{{"IsSelfUpdate", false},
                              {"ORQCompName", "orq-6.2.1-7.x86_64.rpm"},
                              {"SelfUpdateStatus", "None"},
                              {"OperationRequestor", "User"},
                              {"KXZAMPID", 4242},
                              {"Verify", "autoVerify"},
                              {"ServiceVersion", "6.2.1"},
                              {"StagingDirectory", m_staging},
                              {"PollingIntervalInMinutes", 60},
                              {"Mode", "autostage"}};
        m_settings = QJsonObject{
            {"RequestStatus", "Staged"},
            {"UriBaselineVersion", "2026.03"},
            {"UriBaseline", "https://repo.example/bl/baseline.iso"},
            {"InstallOrStageOccurredViaMode", "DeployedInOnDemandMode"},
            {"UpdateSubOperationAllowed", "StageDeploy"},
            {"DirectDeploy", true},
            {"InstallationOptions", QJsonObject{{"Rewrite", false},
                                                {"Downgrade", false},
                                                {"FirmwareOnly", false},
                                                {"SoftwareOnly", false}}},
            {"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                          {"RebootMessage", "Rebooting for updates"},
                                          {"DelaySeconds", 300}}},
            {"SaveLogs", true},
            {"TpmByPassFlag", false},
            {"IgnoreWarnings", false},
            {"OptionalComponents", QJsonObject{{"VBX", true}, {"SNMP", false}, {"WBEM", true}}},
            {"StageRetryCount", 3},
            {"EnableBMXQueuedUpdates", true},
            {"RebootAllowed", false}};
    }
    // Writes both records in full, whichever of them was edited.
    void store() const {
        writeRecord("CORQData", QJsonDocument(m_tools).toJson());
        writeRecord("CORQSettingsData", QJsonDocument(m_settings).toJson());
    }

    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QString m_staging;
    // Working copies for tests to edit; they do not follow what a command later writes to the
    // store.
    QJsonObject m_tools;
    QJsonObject m_settings;
};

#endif  // ORQ_TESTS_SERVICE_CONFIG_CONFIGSTATETEST_H
