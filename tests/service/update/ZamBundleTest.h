/*
 * Lets tests run CKXZAMAdapter against a fake update manager and see what came of it. A test sets
 * its conditions through files (the scenario, the settings records, the SMBIOS table), takes an
 * adapter from makeAdapter() and afterwards reads the fake's runs from journal(). SetUp leaves an
 * empty scenario and default settings but no manager executable; that appears with
 * installManager() or makeAdapter(). Adapters borrow the fixture's metadata interface, so they
 * must be gone before TearDown; a local variable of the test is.
 */
#ifndef ORQ_TESTS_SERVICE_ZAMBUNDLETEST_H
#define ORQ_TESTS_SERVICE_ZAMBUNDLETEST_H

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>

#include "CLogSession.h"
#include "COrqTest.h"
#include "CSmbiosTable.h"
#include "JsonTexts.h"
#include "adapter/CTQSAdapter.h"
#include "constants/ZamConstants.h"
#include "kintent/CKIntent.h"
#include "records/CORQData.h"
#include "records/CORQSettingsData.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "update/CKXZAMAdapter.h"

// A fake bundle in the staging directory with the fake update manager as its
// executable, the agent's records in the vital directory, and the process's
// namespace adapter, controller view and metadata interface:
//
//   /var/tmp/orq/stagingdirectory/x64/zam_bin_x64   the fake (kxzam_bin_x64 for old names)
//   /var/tmp/orq/components                         the baseline's components
//   /opt/orq/vital/CORQData.json, CORQSettingsData.json
//   /scenario.json                                  the fake's scenario
//   /fake-update-manager.journal                    the fake's journal
class ZamBundleTest : public COrqTest {
public:
    // What storeSettings() writes into the two records. The defaults describe a plain update with
    // every option off, so a test sets only the fields it is about.
    struct Settings {
        bool softwareOnly = false;
        bool firmwareOnly = false;
        bool rewrite = false;
        bool downgrade = false;
        bool directDeploy = false;
        bool ignoreWarnings = false;
        bool tpmByPassFlag = false;
        QString requestor = QStringLiteral("OS Administrator");
        // KXORQ.ORQCompName: the agent's own package of a self-update
        QString ownComponent;
        // A path below the test's root, rooted when stored; an empty value is stored as an empty
        // string, not as the root itself. The default is the same path as kZamDir, so that the
        // record and the bundle on disk agree.
        QString staging = QStringLiteral("/var/tmp/orq/stagingdirectory");
    };

protected:
    void SetUp() override {
        COrqTest::SetUp();
        m_log = std::make_unique<CLogSession>();
        makeDir(QStringLiteral("/opt/orq/vital"));
        m_zamDir = makeDir(kZamDir);
        m_sourcePath = makeDir(QStringLiteral("/var/tmp/orq/components"));
        // The order of these four matters: the controller view takes the namespace adapter's
        // pointer, the store a reference to it, and the metadata interface pointers to both the
        // view and the store.
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        m_tqs = std::make_unique<CTQSInterface>(m_adapter.get(), 0, false);
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
        m_metadata = std::make_unique<CORQMetadataInterface>(m_tqs.get(), m_store.get(), false);
        // The fake runs as a program of its own, so it learns of the scenario file through the
        // environment.
        setEnv(QStringLiteral("FAKE_ZAM_SCENARIO"), rooted(kScenario).toUtf8());
        writeScenario(QJsonObject());
        storeSettings(Settings());
    }

    void TearDown() override {
        // The metadata interface goes before the controller view it points to, and the view before
        // the namespace adapter it was given.
        m_metadata.reset();
        m_tqs.reset();
        m_adapter.reset();
        m_log.reset();
        COrqTest::TearDown();
    }

    // the fake as the manager of one generation
    void installManager(bool newFileNames) {
        makeDir(kZamDir + QStringLiteral("/x64"));
        const QString target = managerPath(newFileNames);
        // QFile::copy does not overwrite, so a second install in one test would fail without this.
        // Only the file of the chosen generation is replaced; one installed under the other name
        // stays.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORQ_FAKE_UPDATE_MANAGER), target));
    }
    QString managerPath(bool newFileNames) const {
        return m_zamDir + QStringLiteral("/x64/") + (newFileNames ? ZAM_BINARY : ZAM_BINARY_OLD);
    }

    // The executable is in place before the adapter is constructed. The file name and the
    // adapter's own flag come from the same argument, so the adapter looks for the generation that
    // was installed.
    std::unique_ptr<CKXZAMAdapter> makeAdapter(bool newFileNames, const QString& version,
                                               bool shortTimeout = false) {
        installManager(newFileNames);
        auto adapter = std::make_unique<CKXZAMAdapter>(m_zamDir, m_sourcePath, m_metadata.get(),
                                                       shortTimeout, newFileNames);
        adapter->setZAMVersion(version);
        return adapter;
    }

    void writeScenario(const QJsonObject& scenario) {
        writeFile(kScenario, QJsonDocument(scenario).toJson());
    }

    // the records the metadata interface reads, as the agent stores them
    void storeSettings(const Settings& settings) {
        KSharedPtr data(new CORQData);
        data->setString(QStringLiteral("OperationRequestor"), settings.requestor);
        data->setString(QStringLiteral("ORQCompName"), settings.ownComponent);
        data->setString(QStringLiteral("StagingDirectory"),
                        settings.staging.isEmpty() ? QString() : rooted(settings.staging));
        bool ok = false;
        CKIntent::saveToJsonFile(data, QStringLiteral("CORQData"), &ok);
        // If the first record cannot be saved, the second is not written.
        ASSERT_TRUE(ok);
        KSharedPtr values(new CORQSettingsData);
        values->setBool(QStringLiteral("DirectDeploy"), settings.directDeploy);
        values->setBool(QStringLiteral("IgnoreWarnings"), settings.ignoreWarnings);
        values->setBool(QStringLiteral("TpmByPassFlag"), settings.tpmByPassFlag);
        // The four installation options belong to a child record, so they are set on it before the
        // parent is saved.
        KSharedPtr options = values->getChild(QStringLiteral("InstallationOptions"), nullptr);
        options->setBool(QStringLiteral("SoftwareOnly"), settings.softwareOnly);
        options->setBool(QStringLiteral("FirmwareOnly"), settings.firmwareOnly);
        options->setBool(QStringLiteral("Rewrite"), settings.rewrite);
        options->setBool(QStringLiteral("Downgrade"), settings.downgrade);
        CKIntent::saveToJsonFile(values, QStringLiteral("CORQSettingsData"), &ok);
        ASSERT_TRUE(ok);
    }

    // the maker's SMBIOS record says whether the TPM module is enabled and present
    void setTpmPresent(bool present) {
        CSmbiosTable table;
        // Built from a count and a character so that the zero byte counts: from the literal "\x00"
        // the string would be empty.
        table.add(224, std::string(1, present ? '\x01' : '\x00'));
        const std::string file = table.file();
        writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"),
                  QByteArray(file.data(), int(file.size())));
    }

    // the fake's runs so far
    QList<QJsonObject> journal() const {
        QList<QJsonObject> records;
        QFile file(rooted(QStringLiteral("/fake-update-manager.journal")));
        if (!file.open(QIODevice::ReadOnly)) {
            return records;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The text after the last newline is an empty piece: two lines with their newlines
            // split into three, and only two are records.
            if (!line.isEmpty()) {
                records.append(QJsonDocument::fromJson(line).object());
            }
        }
        return records;
    }
    static QStringList texts(const QJsonValue& value) { return jsonTexts(value); }

    const CLogSession& log() const { return *m_log; }
    QString zamDir() const { return m_zamDir; }
    QString sourcePath() const { return m_sourcePath; }
    CTQSAdapter& namespaceAdapter() { return *m_adapter; }
    CORQMetadataInterface* metadata() { return m_metadata.get(); }

    static inline const QString kZamDir = QStringLiteral("/var/tmp/orq/stagingdirectory");
    static inline const QString kScenario = QStringLiteral("/scenario.json");

private:
    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CTQSInterface> m_tqs;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
    QString m_zamDir;
    QString m_sourcePath;
};

#endif  // ORQ_TESTS_SERVICE_ZAMBUNDLETEST_H
