// The executor factory over local record files in the test's root: which
// executor each index builds, the flags it hands on, what the executors of
// one call share, and the "Verify" writes of the deploy family. The
// executors the factory builds that are not there yet stand in their least
// form, so these tests look at how they were built, not at what they do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <stdexcept>

#include "CLogSession.h"
#include "COrqTest.h"
#include "LocalOnlyMetadata.h"
#include "access/CAddCertificateCommandExecutor.h"
#include "access/CClearBMXCredsCommandExecutor.h"
#include "access/CCreateAppAccountCommandExecutor.h"
#include "access/CDeleteAppAccountCommandExecutor.h"
#include "access/CDeleteCertificateCommandExecutor.h"
#include "adapter/CTQSAdapter.h"
#include "command/CCommand.h"
#include "command/CommandIndex.h"
#include "config/CClearStagingDirectoryCommandExecutor.h"
#include "config/CConfigureCommandExecutor.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CImportConfigCommandExecutor.h"
#include "config/CImportConfigFromBPKCommandExecutor.h"
#include "config/CSetCommandExecutor.h"
#include "constants/Constants.h"
#include "deploy/CHighSecurityOfflineDeployCommandExecutor.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "deploy/CIsSelfUpdateCommandExecutor.h"
#include "deploy/CRebootCommandExecutor.h"
#include "deploy/CStageCommandExecutor.h"
#include "executor/CDeregisterCommandExecutor.h"
#include "executor/CHelpCommandExecutor.h"
#include "factory/CCommandExecutorFactory.h"
#include "platform/CPlatform.h"
#include "queue/CBMXQueuedUpdateExecutor.h"
#include "queue/CFerrowStatusCommandExecutor.h"
#include "report/CImportKeysCommandExecutor.h"
#include "report/CRegisterCommandExecutor.h"
#include "report/CRegisterProviderCommandExecutor.h"
#include "report/CStartCommandExecutor.h"
#include "report/CStatusCommandExecutor.h"
#include "report/CStopCommandExecutor.h"
#include "report/CVerifyCommandExecutor.h"
#include "report/CVersionCommandExecutor.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"
#include "update/CSecurityUtilityLinux.h"

namespace {

// The fixture builds a small world of a log session, an adapter, a controller double, a local
// record store and a metadata interface, and hands raw pointers to these to a fresh factory for
// each request. Text rows become parameter records, the factory turns an index and those records
// into an executor, and casts then open up the nested executors for inspection. The tools record
// file, the double's queued-update status and the log text outlive a single request, so a test
// that loops over rows sets them again or measures from a saved point. Except for the queued
// update run on an empty queue, the executors are only examined and not run.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// the factory's four flags
struct Flags {
    // Comes back from the executors as isAutoMode(). The four fields stand in the order of the
    // constructor's last four arguments, and all are bool, so a swapped pair would compile without
    // complaint.
    bool quiet = false;
    // The receiving executors expose this under different names: talvarFlag() on status,
    // talvarMode() on configure and deploy, offlineEnvironment() on stage and queue status,
    // offline() on the high security deploy.
    bool talvar = false;
    // Comes back as isSilent(). Some chains force silence on their own, such as the import from a
    // bundle and the backup exports, so a silent executor does not prove that this flag was set.
    bool innerQuiet = false;
    // Replaces the deploy executors of indexes 4, 5 and 16 by the queued-update executor and is
    // required for index 25. For indexes 3, 9, 12 and 14 the executor type stays and the flag is
    // passed on to it.
    bool queued = false;
};

// Gives null both for an empty shared pointer and for an executor of another type, so one null
// check covers the two. The result is borrowed: the caller has to keep the shared pointer, or the
// executor that owns it, alive while using it.
template <typename T>
T* as(const CCommandExecutorSharedPtr& executor) {
    return dynamic_cast<T*>(executor.data());
}

// the queued-update executor's first line when asked about a queued reboot,
// whatever mode the view answers without a controller
const QString kQueueNotReadLine = QStringLiteral("Mode of update is detected as ");

// Owns everything the factory is given by raw pointer. Executors keep such pointers, as
// metadataInterface() and tqsAdapter() show, so an executor must not be used after TearDown has
// released these objects.
class FactoryTest : public COrqTest {
protected:
    // The order follows the dependencies: the double and the store take the adapter, and the
    // metadata interface takes the double and the store. The log session is opened before them
    // all, so its lifetime covers theirs.
    void SetUp() override {
        COrqTest::SetUp();
        ::chmod(QFile::encodeName(makeDir(QStringLiteral("/opt/orq/vital"))).constData(), 0700);
        m_log = std::make_unique<CLogSession>();
        m_adapter =
            std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
        m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
        m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
        m_metadata = std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get());
        // The default record for tests that don't care about it. Tests that depend on the
        // requestor or the "Verify" value write their own over it, after the store has already
        // been built.
        writeToolsRecord(REQUESTOR_OS_ADMINISTRATOR, QStringLiteral("autoVerify"));
    }
    // Releases in the reverse order of SetUp, because each later object was handed pointers or
    // references to earlier ones. The base class goes last, as the others were built on top of
    // what its SetUp prepared.
    void TearDown() override {
        m_metadata.reset();
        m_store.reset();
        m_tqs.reset();
        m_adapter.reset();
        m_log.reset();
        COrqTest::TearDown();
    }

    // Writes a whole record, not a single member, so a test that varies one of the two values has
    // to supply the other as well. "Mode" is fixed at "ondemand" for all callers.
    void writeToolsRecord(const QString& requestor, const QString& verify) const {
        const QJsonObject record{
            {"Mode", "ondemand"}, {"OperationRequestor", requestor}, {"Verify", verify}};
        writeFile(QStringLiteral("/opt/orq/vital/CORQData.json"), QJsonDocument(record).toJson());
    }
    // Reads through the metadata interface that the factory also gets, so a "Verify" value the
    // factory wrote to the local record shows up here, while the double's cached document has to
    // be looked at separately.
    QString localVerify() const { return m_metadata->getString(TOOL_NAMESPACE, "Verify"); }

    // "name=value" rows as parameter records, in order
    static KIntentList params(const QStringList& rows) {
        KIntentList list;
        for (const QString& row : rows) {
            // A new record for each row, since the list stores shared pointers: reusing one record
            // would leave all entries showing the last row.
            KSharedPtr parameter = KSharedPtr::create();
            const int equals = row.indexOf(QLatin1Char('='));
            parameter->setString(PARAMETER_NAME_ATTRIBUTE, equals < 0 ? row : row.left(equals));
            parameter->setString(PARAMETER_VALUE_ATTRIBUTE,
                                 equals < 0 ? QString() : row.mid(equals + 1));
            list.append(parameter);
        }
        return list;
    }

    // Makes a new factory on each call, so nothing a factory changes in itself carries over from
    // one build to the next. A test about such carry-over has to hold one factory in a variable,
    // as the bundle import test does.
    CCommandExecutorFactory factory(const Flags& flags) const {
        return CCommandExecutorFactory(m_metadata.get(), m_adapter.get(), m_tqs.get(), flags.quiet,
                                       flags.talvar, flags.innerQuiet, flags.queued);
    }
    // the executor built for the index; null when the factory stored nothing
    CCommandExecutorSharedPtr build(int index, const QStringList& rows = {}, Flags flags = {},
                                    bool deleteLockFiles = false) const {
        // Starts out null, so a request that reports success without storing an executor is caught
        // by the check below. An unsupported index throws out of this helper instead of giving
        // null, which is why the test for those indexes calls the factory directly.
        CCommandExecutorSharedPtr result;
        if (!factory(flags).createCommandExecutor(index, params(rows), result, deleteLockFiles)) {
            return CCommandExecutorSharedPtr();
        }
        EXPECT_FALSE(result.isNull());
        return result;
    }

    // The returned pointer shares ownership with the one the factory stored, so raw pointers to
    // nested executors stay valid as long as the caller keeps it. A refused request and an
    // executor of another type both give null, hence the null checks before the first use in many
    // tests.
    template <typename T>
    QSharedPointer<T> buildAs(int index, const QStringList& rows = {}, Flags flags = {},
                              bool deleteLockFiles = false) const {
        return qSharedPointerDynamicCast<T>(build(index, rows, flags, deleteLockFiles));
    }

    // The members are declared in the order they depend on one another. Plain destruction runs in
    // reverse, so it too would release the metadata interface first and the log session last.
    std::unique_ptr<CLogSession> m_log;
    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CJsonInterface> m_store;
    // Held as the base type although SetUp creates a CLocalOnlyMetadata, so the tests see only the
    // general interface.
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

struct TypeRow {
    int index;
    QStringList parameters;
    bool queued;
    // What the double reports as the queued-update status while this row is built. In the table
    // only index 2 is tried with different values.
    int queueCode;
    // A label for the failure trace only; the actual check is the predicate in the next field.
    const char* type;
    std::function<bool(const CCommandExecutorSharedPtr&)> isType;
};

// Wraps the cast in a predicate, so that rows expecting unrelated classes fit into one list. It
// answers false for null, so a request the factory refused fails its row instead of crashing.
template <typename T>
std::function<bool(const CCommandExecutorSharedPtr&)> is() {
    return [](const CCommandExecutorSharedPtr& executor) { return as<T>(executor) != nullptr; };
}

TEST_F(FactoryTest, EveryIndexBuildsItsExecutor) {
    // Index 2 depends on the status code: 84 and 85 give the plain status executor, 87 and 89 the
    // queue status. For index 4 the offlinehighsecurity parameter wins over the queued flag. Index
    // 25 is listed with the flag on and index 30 with a password, because both are refused without
    // them.
    const QList<TypeRow> rows = {
        {1, {}, false, 85, "help", is<CHelpCommandExecutor>()},
        {2, {}, false, 85, "status", is<CStatusCommandExecutor>()},
        {2, {}, false, 87, "queue status", is<CFerrowStatusCommandExecutor>()},
        {2, {}, false, 84, "status", is<CStatusCommandExecutor>()},
        {2, {}, false, 89, "queue status", is<CFerrowStatusCommandExecutor>()},
        {3, {}, false, 85, "stage", is<CStageCommandExecutor>()},
        {4, {}, false, 85, "deploy", is<CInstallCommandExecutor>()},
        {4, {}, true, 85, "queued update", is<CBMXQueuedUpdateExecutor>()},
        {4,
         {"offlinehighsecurity"},
         true,
         85,
         "offline",
         is<CHighSecurityOfflineDeployCommandExecutor>()},
        {5, {}, false, 85, "deploy", is<CInstallCommandExecutor>()},
        {5, {}, true, 85, "queued update", is<CBMXQueuedUpdateExecutor>()},
        {6, {}, false, 85, "set", is<CSetCommandExecutor>()},
        {7, {}, false, 85, "import", is<CImportConfigCommandExecutor>()},
        {8, {}, false, 85, "export", is<CExportConfigCommandExecutor>()},
        {9, {}, false, 85, "register", is<CRegisterCommandExecutor>()},
        {10, {}, false, 85, "deregister", is<CDeregisterCommandExecutor>()},
        {11, {}, false, 85, "clear staging", is<CClearStagingDirectoryCommandExecutor>()},
        {12, {}, false, 85, "reboot", is<CRebootCommandExecutor>()},
        {12, {}, true, 85, "reboot", is<CRebootCommandExecutor>()},
        {13, {}, false, 85, "stop", is<CStopCommandExecutor>()},
        {14, {}, false, 85, "start", is<CStartCommandExecutor>()},
        {15, {}, false, 85, "version", is<CVersionCommandExecutor>()},
        {16, {}, false, 85, "deploy finish", is<CInstallFinishCommandExecutor>()},
        {16, {}, true, 85, "queued update", is<CBMXQueuedUpdateExecutor>()},
        {17, {}, false, 85, "verify", is<CVerifyCommandExecutor>()},
        {19, {}, false, 85, "self-update", is<CIsSelfUpdateCommandExecutor>()},
        {20, {}, false, 85, "configure", is<CConfigureCommandExecutor>()},
        {22, {}, false, 85, "import keys", is<CImportKeysCommandExecutor>()},
        {23, {}, false, 85, "import from bundle", is<CImportConfigFromBPKCommandExecutor>()},
        {25, {}, true, 85, "queued update", is<CBMXQueuedUpdateExecutor>()},
        {26, {}, false, 85, "clear credentials", is<CClearBMXCredsCommandExecutor>()},
        {27, {}, false, 85, "add certificate", is<CAddCertificateCommandExecutor>()},
        {28, {}, false, 85, "clear certificate", is<CDeleteCertificateCommandExecutor>()},
        {29, {}, false, 85, "delete app account", is<CDeleteAppAccountCommandExecutor>()},
        {30,
         {"-p=secret"},
         false,
         85,
         "create app account",
         is<CCreateAppAccountCommandExecutor>()},
    };
    for (const TypeRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "index " << row.index << " queued " << row.queued
                                        << " code " << row.queueCode << ": " << row.type);
        // Set again for each row because the double keeps the last value; without this the 87
        // row's answer would carry into the rows after it.
        m_tqs->setQueuedUpdateStatus(row.queueCode);
        Flags flags;
        flags.queued = row.queued;
        const CCommandExecutorSharedPtr executor = build(row.index, row.parameters, flags);
        EXPECT_TRUE(row.isType(executor));
    }
}

TEST_F(FactoryTest, IndexesWithoutAnExecutorThrowAndStoreNothing) {
    // 18, 21 and 24 are the gaps inside the range of indexes in use, while 0, -1, 31 and 99 lie
    // outside it at both ends.
    for (const int index : {0, 18, 21, 24, 31, 99, -1}) {
        SCOPED_TRACE(index);
        // A real executor serves as the marker. Had the result started out null, the final
        // comparison could not tell an untouched result from one the factory had cleared.
        const CCommandExecutorSharedPtr before = build(CommandIndex::HELP);
        CCommandExecutorSharedPtr result = before;
        try {
            factory({}).createCommandExecutor(index, {}, result, false);
            // Reached only when the call returns normally, since a throw leaves the block before
            // this line. Without it a factory that accepted the index could pass unnoticed.
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Failed to initialize command execution object; unsupported command");
        }
        EXPECT_EQ(result, before);
    }
}

// Here the index is known but its conditions aren't met, and the answer is false instead of an
// exception. Callers therefore have to handle both outcomes.
TEST_F(FactoryTest, RefusedRequestsReturnFalseAndStoreNothing) {
    struct Row {
        int index;
        QStringList parameters;
        bool queued;
    };
    // Index 25 is refused while the queued flag is off, even with a return code given. Index 30 is
    // refused without "-p", and a user name alone does not help.
    for (const Row& row : QList<Row>{{25, {}, false},
                                     {25, {"orqreturncode=3"}, false},
                                     {30, {"-u=admin"}, false},
                                     {30, {}, false}}) {
        SCOPED_TRACE(row.index);
        const CCommandExecutorSharedPtr before = build(CommandIndex::HELP);
        CCommandExecutorSharedPtr result = before;
        Flags flags;
        flags.queued = row.queued;
        EXPECT_FALSE(
            factory(flags).createCommandExecutor(row.index, params(row.parameters), result, false));
        EXPECT_EQ(result, before);
    }
}

TEST_F(FactoryTest, QuietFlagsReachTheExecutor) {
    for (const bool quiet : {false, true}) {
        for (const bool innerQuiet : {false, true}) {
            Flags flags;
            flags.quiet = quiet;
            flags.innerQuiet = innerQuiet;
            // A sample of indexes that build with no parameters and with the queued flag off.
            // Indexes 25 and 30 could not stand here, as they would be refused.
            for (const int index : {1, 2, 6, 8, 9, 12, 15, 17, 22, 26}) {
                SCOPED_TRACE(testing::Message() << index << " " << quiet << innerQuiet);
                const CCommandExecutorSharedPtr executor = build(index, {}, flags);
                // The two flags are read back separately, so the mixed combinations would reveal
                // an exchange: with quiet on and innerQuiet off, the executor has to be in auto
                // mode and not silent.
                EXPECT_EQ(executor->isAutoMode(), quiet);
                EXPECT_EQ(executor->isSilent(), innerQuiet);
                EXPECT_EQ(executor->metadataInterface(), m_metadata.get());
            }
        }
    }
}

TEST_F(FactoryTest, ParameterScansSetTheFlagsTheirRowsName) {
    Flags talvar;
    talvar.talvar = true;
    // The mixed spelling in second place shows two rules at once: the name is matched without
    // regard to case, and its position in the list does not matter.
    auto status = buildAs<CStatusCommandExecutor>(2, {"x", "SerVerSettings"}, talvar);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->serverSettings());
    EXPECT_TRUE(status->talvarFlag());
    EXPECT_FALSE(buildAs<CStatusCommandExecutor>(2, {"x"})->serverSettings());
    // One more code that selects the queue status executor, beside 87 and 89 in the type table. It
    // stays set for the rest of this test, which builds no further executor for index 2.
    m_tqs->setQueuedUpdateStatus(88);
    auto queueStatus = buildAs<CFerrowStatusCommandExecutor>(2, {"serversettings"}, talvar);
    ASSERT_NE(queueStatus, nullptr);
    EXPECT_TRUE(queueStatus->serverSettings());
    EXPECT_TRUE(queueStatus->offlineEnvironment());

    auto configure = buildAs<CConfigureCommandExecutor>(20, {"a=1", "SERVERSETTINGS"}, talvar);
    ASSERT_NE(configure, nullptr);
    EXPECT_TRUE(configure->serverSettings());
    EXPECT_TRUE(configure->talvarMode());
    // Recognising "SERVERSETTINGS" does not take it out of the list: both rows, "a=1" and the
    // option itself, are still passed on to the executor.
    EXPECT_EQ(configure->parameters().size(), 2);
    EXPECT_EQ(configure->tqsInterface(), m_tqs.get());
    EXPECT_EQ(configure->tqsAdapter(), m_adapter.get());

    // short counts only as the first parameter
    EXPECT_TRUE(buildAs<CVersionCommandExecutor>(15, {"SHORT"})->shortFormat());
    // With "x" in front, "short" is in second place and is ignored, unlike the options looked for
    // in the whole list. A scan over all parameters would break this line.
    EXPECT_FALSE(buildAs<CVersionCommandExecutor>(15, {"x", "short"})->shortFormat());
    // The empty list is a case of its own, because a rule about the first parameter must not reach
    // for an element that isn't there.
    EXPECT_FALSE(buildAs<CVersionCommandExecutor>(15)->shortFormat());
    // force and importeverything count anywhere
    EXPECT_TRUE(buildAs<CVerifyCommandExecutor>(17, {"x", "FoRcE"})->force());
    EXPECT_FALSE(buildAs<CVerifyCommandExecutor>(17, {"x"})->force());
    EXPECT_TRUE(
        buildAs<CImportConfigCommandExecutor>(7, {"f=a", "ImportEverything"})->importEverything());
    EXPECT_FALSE(buildAs<CImportConfigCommandExecutor>(7, {"f=a"})->importEverything());
}

TEST_F(FactoryTest, OneCallSharesOneServiceManagerTwoCallsGetTwo) {
    // SET is the widest example of sharing. It holds a register executor with a start step and a
    // deregister executor with a stop step, and all four must work on one service manager.
    auto set = buildAs<CSetCommandExecutor>(6, {"mode=autostage"});
    ASSERT_NE(set, nullptr);
    // Borrowed from the set executor, like the other raw pointers below, so they are valid only
    // while that executor is held.
    auto* registerExecutor = as<CRegisterCommandExecutor>(set->registerExecutor());
    auto* deregister = as<CDeregisterCommandExecutor>(set->deregisterExecutor());
    ASSERT_NE(registerExecutor, nullptr);
    ASSERT_NE(deregister, nullptr);
    auto* start = as<CStartCommandExecutor>(registerExecutor->startExecutor());
    auto* stop = as<CStopCommandExecutor>(deregister->stopExecutor());
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    const CKXToolsServiceManagerSharedPtr manager = registerExecutor->serviceManager();
    ASSERT_FALSE(manager.isNull());
    // Shared pointers compare by address, so equality means the very same manager object and not
    // merely one in an equal state.
    EXPECT_EQ(start->serviceManager(), manager);
    EXPECT_EQ(stop->serviceManager(), manager);
    EXPECT_EQ(deregister->serviceManager(), manager);
    // Joined by "or", so both flags have to be off. The deploy chain builds the same register
    // executor with both of them on.
    EXPECT_FALSE(registerExecutor->skipModeCheck() || registerExecutor->skipServiceStart());
    EXPECT_FALSE(deregister->removeProvider() || deregister->deleteLockFiles());
    EXPECT_FALSE(set->importFlag());
    EXPECT_EQ(set->parameters().size(), 1);

    // the start step takes the queued-update flag
    for (const bool queued : {false, true}) {
        Flags flags;
        flags.queued = queued;
        const auto registerCommand = buildAs<CRegisterCommandExecutor>(9, {}, flags);
        // The flag travels one level down: it is given to the factory for REGISTER and read back
        // from the start step inside. START on its own, checked next, receives it directly.
        EXPECT_EQ(as<CStartCommandExecutor>(registerCommand->startExecutor())->ignoreDeployState(),
                  queued);
        EXPECT_EQ(buildAs<CStartCommandExecutor>(14, {}, flags)->ignoreDeployState(), queued);
    }

    const auto managerOf = [this](int index) {
        return buildAs<CRegisterCommandExecutor>(index)->serviceManager();
    };
    // Both returned pointers live until the end of this statement, so the two managers exist at
    // the same time and different addresses really mean different objects.
    EXPECT_NE(managerOf(9), managerOf(9));

    // DEREGISTER removes the provider and takes the lock-file flag of its caller
    for (const bool deleteLockFiles : {false, true}) {
        // The last argument of the factory call is the only source of the lock-file flag here. The
        // deregister steps inside SET and VERIFY are checked to have it off, along with the
        // removal of the provider.
        auto command = buildAs<CDeregisterCommandExecutor>(10, {}, {}, deleteLockFiles);
        EXPECT_TRUE(command->removeProvider());
        EXPECT_EQ(command->deleteLockFiles(), deleteLockFiles);
        EXPECT_EQ(as<CStopCommandExecutor>(command->stopExecutor())->serviceManager(),
                  command->serviceManager());
    }
    // VERIFY: the deregister step on the verify's own service manager
    auto verify = buildAs<CVerifyCommandExecutor>(17);
    auto* verifyDeregister = as<CDeregisterCommandExecutor>(verify->deregisterExecutor());
    ASSERT_NE(verifyDeregister, nullptr);
    EXPECT_EQ(verifyDeregister->serviceManager(), verify->serviceManager());
    EXPECT_FALSE(verifyDeregister->removeProvider() || verifyDeregister->deleteLockFiles());
    // A VERIFY given as a command is not the automatic one; the verify step inside a deploy chain
    // has this flag on.
    EXPECT_FALSE(verify->autoVerify());
}

TEST_F(FactoryTest, SetBackupExportsQuietlyToTheVitalDirectory) {
    Flags flags;
    // Only the first quiet flag is set, and innerQuiet stays off. The backup is still expected to
    // be silent, so its silence comes from how SET builds it, while its auto mode follows the
    // factory.
    flags.quiet = true;
    auto set = buildAs<CSetCommandExecutor>(6, {}, flags);
    auto* backup = as<CExportConfigCommandExecutor>(set->backupExecutor());
    ASSERT_NE(backup, nullptr);
    EXPECT_TRUE(backup->isAutoMode());
    EXPECT_TRUE(backup->isSilent());
    EXPECT_TRUE(backup->isBackupMode());
    EXPECT_FALSE(backup->isFullExport());
    // The size is checked first because the lines below take the first element, which an empty
    // list doesn't have.
    ASSERT_EQ(backup->parameters().size(), 1);
    EXPECT_EQ(backup->parameters().first()->getString(PARAMETER_NAME_ATTRIBUTE, nullptr),
              QStringLiteral("FILENAME"));
    EXPECT_EQ(backup->parameters().first()->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr),
              rooted(QStringLiteral("/opt/orq/vital/backup_cfg.dat")));
}

TEST_F(FactoryTest, BackupExportPathRule) {
    // The expected paths start with the resolved form of the directory, with links and dots
    // removed. canonicalPath() gives an empty string for a directory that doesn't exist, so
    // /opt/orq/tmp has to be there under the root by now.
    const QString logDirectory = QDir(rooted(QStringLiteral("/opt/orq/tmp"))).canonicalPath();
    struct Row {
        QString fileName;
        QString path;
    };
    // Only the exact name "backup_cfg.dat" goes to the vital directory. The comparison is case
    // sensitive, so "Backup_cfg.dat" lands in the log directory, and so does a name that merely
    // begins the same way.
    for (const Row& row :
         QList<Row>{{"backup_cfg.dat", rooted(QStringLiteral("/opt/orq/vital/backup_cfg.dat"))},
                    {"Backup_cfg.dat", logDirectory + QStringLiteral("/Backup_cfg.dat")},
                    {"backup_cfg_selfupdate.dat",
                     logDirectory + QStringLiteral("/backup_cfg_selfupdate.dat")}}) {
        SCOPED_TRACE(row.fileName.toStdString());
        for (const bool internal : {false, true}) {
            // The internal value is passed in two places, and backup mode and full export are both
            // expected to follow it. As the two arguments change together, this test does not show
            // which of them controls which property.
            const CCommandExecutorSharedPtr executor =
                CCommandExecutorFactory::createBackupExportExecutor(false, internal, row.fileName,
                                                                    m_metadata.get(), internal);
            auto* backup = as<CExportConfigCommandExecutor>(executor);
            ASSERT_NE(backup, nullptr);
            EXPECT_TRUE(backup->isSilent());
            EXPECT_FALSE(backup->isAutoMode());
            EXPECT_EQ(backup->isBackupMode(), internal);
            EXPECT_EQ(backup->isFullExport(), internal);
            ASSERT_FALSE(backup->parameters().isEmpty());
            EXPECT_EQ(backup->parameters().first()->getString(PARAMETER_VALUE_ATTRIBUTE, nullptr),
                      row.path);
        }
    }
}

TEST_F(FactoryTest, ImportFromBundleBuildsItsWholeChainQuietly) {
    auto import = buildAs<CImportConfigFromBPKCommandExecutor>(23, {"uri=https://h/b.iso"});
    ASSERT_NE(import, nullptr);
    auto* set = as<CSetCommandExecutor>(import->setExecutor());
    ASSERT_NE(set, nullptr);
    auto* registerExecutor = as<CRegisterCommandExecutor>(set->registerExecutor());
    auto* deregister = as<CDeregisterCommandExecutor>(set->deregisterExecutor());
    // All seven executors of the chain, from the import through SET to the start, stop and backup
    // steps, so that a level which missed the silent setting is found.
    const QList<CCommandExecutor*> chain = {import.data(),
                                            set,
                                            registerExecutor,
                                            registerExecutor->startExecutor().data(),
                                            deregister,
                                            deregister->stopExecutor().data(),
                                            set->backupExecutor().data()};
    // The factory was made with its quiet flags off, so the silence is set by index 23 itself and
    // has to reach the deepest step. Auto mode is not forced along with it.
    for (CCommandExecutor* executor : chain) {
        EXPECT_TRUE(executor->isSilent());
        EXPECT_FALSE(executor->isAutoMode());
    }
    EXPECT_TRUE(set->importFlag());
    // a bundle image's file adopts no staging directory
    EXPECT_FALSE(set->administratorFile());
    EXPECT_EQ(import->tqsAdapter(), m_adapter.get());
    // and the factory's own flag is back for the next request of the same factory
    CCommandExecutorFactory same = factory({});
    // This pointer is reused for two requests to one factory. Going through build() would create a
    // second factory and hide a flag left switched on by the first request.
    CCommandExecutorSharedPtr result;
    same.createCommandExecutor(23, {}, result, false);
    same.createCommandExecutor(1, {}, result, false);
    // HELP after an import from a bundle must be built as if the import had not happened: silence
    // forced for the chain is undone before the next request.
    EXPECT_FALSE(result->isSilent());

    // The ordinary import is the counterpart. It isn't silenced, and its SET step has both the
    // import flag and the administrator file flag, where the bundle import sets only the first.
    auto plainImport = buildAs<CImportConfigCommandExecutor>(7, {"f=a"});
    EXPECT_FALSE(plainImport->isSilent());
    EXPECT_TRUE(as<CSetCommandExecutor>(plainImport->setExecutor())->importFlag());
    EXPECT_TRUE(as<CSetCommandExecutor>(plainImport->setExecutor())->administratorFile());
}

// The import of a backup the agent made is the command's but for the file:
// what it names is never adopted.
TEST_F(FactoryTest, ABackupsImportAdoptsNoDirectory) {
    CCommandExecutorFactory backups = factory({});
    // The result is kept in a variable because the pointers taken from it below own nothing.
    const CCommandExecutorSharedPtr built = backups.createBackupImportExecutor({});
    auto* import = as<CImportConfigCommandExecutor>(built);
    ASSERT_NE(import, nullptr);
    auto* set = as<CSetCommandExecutor>(import->setExecutor());
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->importFlag());
    // This is the difference from index 7, whose SET step has the flag on. The import flag is the
    // same in both, so it can't be used to tell the two kinds of import apart.
    EXPECT_FALSE(set->administratorFile());
}

TEST_F(FactoryTest, AppAccountParameters) {
    struct Row {
        QStringList parameters;
        bool result;
        QString user;
        QString password;
    };
    // The outcome depends on whether "-p" is present, not on its content: "-p=" alone succeeds
    // with an empty password, while "-u=admin" alone fails although the user is still filled in.
    // Surrounding spaces are cut, so "-p=  pw  " gives "pw", and the last of repeated parameters
    // wins, giving "b" and "second".
    for (const Row& row :
         QList<Row>{{{"-u= admin ", "-p=  pw  "}, true, "admin", "pw"},
                    {{"-p=first", "-p=second", "-u=a", "-u=b"}, true, "b", "second"},
                    {{"-p="}, true, "", ""},
                    {{"-u=admin"}, false, "admin", ""},
                    {{"-x=1"}, false, "", ""}}) {
        SCOPED_TRACE(row.parameters.join(' ').toStdString());
        // Starting from a value no row contains shows that both outputs are written even on
        // failure: the "-x=1" row has to leave them empty, not "stale".
        QString user = QStringLiteral("stale");
        QString password = QStringLiteral("stale");
        EXPECT_EQ(CCommandExecutorFactory::readAppAccountParameters(params(row.parameters), user,
                                                                    password),
                  row.result);
        EXPECT_EQ(user, row.user);
        EXPECT_EQ(password, row.password);
    }
    // The same trimming seen from the outside: " admin" and " pw " reach the finished executor
    // without their spaces.
    auto create = buildAs<CCreateAppAccountCommandExecutor>(30, {"-u= admin", "-p= pw "});
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->userName(), QStringLiteral("admin"));
    EXPECT_EQ(create->password(), QStringLiteral("pw"));
}

TEST_F(FactoryTest, DeployOptions) {
    struct Row {
        QStringList parameters;
        bool noAutoVerify;
        bool offline;
    };
    // Both options are found at any position and in any case, and they are independent of each
    // other, as the last row turns on the two together.
    for (const Row& row : QList<Row>{{{}, false, false},
                                     {{"x", "y", "NoAutoVerify"}, true, false},
                                     {{"OFFLINEHIGHSECURITY"}, false, true},
                                     {{"offlinehighsecurity", "noautoverify"}, true, true}}) {
        SCOPED_TRACE(row.parameters.join(' ').toStdString());
        bool noAutoVerify = false;
        bool offline = false;
        CCommandExecutorFactory::readDeployOptions(params(row.parameters), noAutoVerify, offline);
        EXPECT_EQ(noAutoVerify, row.noAutoVerify);
        EXPECT_EQ(offline, row.offline);
    }
    // outputs are only ever set
    bool noAutoVerify = true;
    bool offline = true;
    CCommandExecutorFactory::readDeployOptions({}, noAutoVerify, offline);
    EXPECT_TRUE(noAutoVerify && offline);
}

// the baseline chain below a deploy executor: stage on its own clear-staging
// step, and register and verify sharing one service manager
void expectActivationChain(CInstallCommandExecutor* install, CCommandExecutor* rootExecutor) {
    // The root executor parameter is the command the chain was built for: the deploy executor
    // itself, or the finish executor around it. It serves only for comparing the auto mode at the
    // end.
    auto* stage = as<CStageCommandExecutor>(install->stageExecutor());
    auto* reboot = as<CRebootCommandExecutor>(install->rebootExecutor());
    auto* registerExecutor = as<CRegisterCommandExecutor>(install->registerExecutor());
    auto* verify = as<CVerifyCommandExecutor>(install->verifyExecutor());
    // A failed assertion leaves only this helper and not the test that called it, so the caller
    // goes on with its own checks afterwards.
    ASSERT_TRUE(stage && reboot && registerExecutor && verify);
    auto* clearStaging = as<CClearStagingDirectoryCommandExecutor>(stage->clearStagingExecutor());
    ASSERT_NE(clearStaging, nullptr);
    EXPECT_TRUE(clearStaging->inChain());
    // Off here, together with the queued-update flag of the stage step below. STAGE as a command
    // of its own turns both on when the factory's queued flag is set.
    EXPECT_FALSE(clearStaging->ignoreDeployState());
    EXPECT_FALSE(stage->queuedUpdatesEnabled());
    EXPECT_FALSE(install->securityUtility().isNull());
    // Compared as base class pointers, so equality means that the stage and deploy executors use
    // one security utility object and not two of the same kind.
    EXPECT_EQ(stage->securityUtility().data(),
              static_cast<CSecurityUtility*>(install->securityUtility().data()));
    // Both are on inside a deploy, whereas the register executor under SET has both off.
    EXPECT_TRUE(registerExecutor->skipModeCheck() && registerExecutor->skipServiceStart());
    EXPECT_TRUE(verify->autoVerify());
    EXPECT_FALSE(verify->force());
    auto* deregister = as<CDeregisterCommandExecutor>(verify->deregisterExecutor());
    ASSERT_NE(deregister, nullptr);
    EXPECT_FALSE(deregister->removeProvider() || deregister->deleteLockFiles());
    // Five executors have to hold this manager: register with its start step, and verify with its
    // deregister step and the stop step below that.
    const CKXToolsServiceManagerSharedPtr manager = registerExecutor->serviceManager();
    EXPECT_EQ(verify->serviceManager(), manager);
    EXPECT_EQ(deregister->serviceManager(), manager);
    EXPECT_EQ(as<CStartCommandExecutor>(registerExecutor->startExecutor())->serviceManager(),
              manager);
    EXPECT_EQ(as<CStopCommandExecutor>(deregister->stopExecutor())->serviceManager(), manager);
    // A list in braces needs one element type, so each pointer is converted to the common base
    // class before the loop.
    for (CCommandExecutor* executor :
         {static_cast<CCommandExecutor*>(install), static_cast<CCommandExecutor*>(stage),
          static_cast<CCommandExecutor*>(reboot), static_cast<CCommandExecutor*>(verify)}) {
        EXPECT_EQ(executor->isAutoMode(), rootExecutor->isAutoMode());
    }
}

TEST_F(FactoryTest, BaselineDeployChains) {
    Flags flags;
    flags.quiet = true;
    flags.talvar = true;
    const CCommandExecutorSharedPtr deploy = build(4, {}, flags);
    auto* install = as<CInstallCommandExecutor>(deploy);
    ASSERT_NE(install, nullptr);
    // For a plain deploy the executor is its own root, so the comparison of auto modes really
    // tests the steps below it.
    expectActivationChain(install, install);
    EXPECT_FALSE(install->rebootAfterDeploy());
    EXPECT_TRUE(install->talvarMode());
    EXPECT_TRUE(as<CStageCommandExecutor>(install->stageExecutor())->offlineEnvironment());
    // DEPLOY is the one baseline form here that leaves the reboot step asking; DEPLOYREBOOT and
    // DEPLOYFINISH build it with the prompt off.
    EXPECT_TRUE(as<CRebootCommandExecutor>(install->rebootExecutor())->promptFlag());
    EXPECT_EQ(install->tqsInterface(), m_tqs.get());

    // DEPLOYREBOOT never asks and ignores the TALVAR mode
    auto reboot = buildAs<CInstallCommandExecutor>(5, {}, flags);
    ASSERT_NE(reboot, nullptr);
    expectActivationChain(reboot.data(), reboot.data());
    EXPECT_TRUE(reboot->rebootAfterDeploy());
    EXPECT_FALSE(reboot->talvarMode());
    EXPECT_FALSE(as<CStageCommandExecutor>(reboot->stageExecutor())->offlineEnvironment());
    auto* rebootStep = as<CRebootCommandExecutor>(reboot->rebootExecutor());
    EXPECT_FALSE(rebootStep->promptFlag() || rebootStep->queuedUpdateFlag());

    // DEPLOYFINISH holds the deploy executor and the same activation steps beside it
    auto finish = buildAs<CInstallFinishCommandExecutor>(16, {}, flags);
    ASSERT_NE(finish, nullptr);
    auto* inner = as<CInstallCommandExecutor>(finish->deployExecutor());
    ASSERT_NE(inner, nullptr);
    expectActivationChain(inner, finish.data());
    // The finish executor and the deploy executor inside it hold the same step objects. Two
    // separately built sets would pass the type checks but fail these three comparisons.
    EXPECT_EQ(finish->rebootExecutor(), inner->rebootExecutor());
    EXPECT_EQ(finish->registerExecutor(), inner->registerExecutor());
    EXPECT_EQ(finish->verifyExecutor(), inner->verifyExecutor());
    EXPECT_NE(as<CRegisterProviderCommandExecutor>(finish->registerProviderExecutor()), nullptr);
    // The reboot setting belongs to the inner deploy executor. The finish executor's own
    // rebootAfterDeploy() is checked to be off a few lines below, so the two must not be mixed up.
    EXPECT_TRUE(inner->rebootAfterDeploy());
    EXPECT_FALSE(inner->talvarMode());
    EXPECT_FALSE(as<CRebootCommandExecutor>(finish->rebootExecutor())->promptFlag());
    EXPECT_TRUE(finish->postInstallInit());
    EXPECT_FALSE(finish->rebootAfterDeploy() || finish->offlineMode());
    // The default when no return code is given. It is kept as text, the same form in which a
    // parameter would supply it.
    EXPECT_EQ(finish->returnCode(), QStringLiteral("1"));

    // STAGE on its own hands on the queued-update flag
    Flags queued;
    // A separate set of flags with only the queued one on, since indexes 4, 5 and 16 would build
    // another executor type with it and the checks above would not apply.
    queued.queued = true;
    auto stage = buildAs<CStageCommandExecutor>(3, {}, queued);
    EXPECT_TRUE(stage->queuedUpdatesEnabled());
    EXPECT_TRUE(as<CClearStagingDirectoryCommandExecutor>(stage->clearStagingExecutor())
                    ->ignoreDeployState());
}

TEST_F(FactoryTest, QueuedUpdateShapes) {
    struct Row {
        int index;
        QStringList parameters;
        bool rebootAllowed;
        bool skipOfflineCheck;
        QString returnCode;
    };
    Flags flags;
    flags.queued = true;
    flags.talvar = true;
    // With both flags on, only index 5 allows the reboot and only index 4 skips the offline check.
    // The return code is taken from the first parameter alone: "ORQReturnCode=  7 " gives "7", but
    // with "x" in front index 16 falls back to "1". Index 25 falls back to an empty text.
    for (const Row& row : QList<Row>{{4, {}, false, true, ""},
                                     {5, {}, true, false, ""},
                                     {16, {}, false, false, "1"},
                                     {16, {"ORQReturnCode=  7 "}, false, false, "7"},
                                     {16, {"x", "orqreturncode=7"}, false, false, "1"},
                                     {25, {}, false, false, ""},
                                     {25, {"orqreturncode= 0 "}, false, false, "0"}}) {
        SCOPED_TRACE(testing::Message()
                     << row.index << " " << row.parameters.join(' ').toStdString());
        auto queuedUpdate = buildAs<CBMXQueuedUpdateExecutor>(row.index, row.parameters, flags);
        ASSERT_NE(queuedUpdate, nullptr);
        EXPECT_EQ(queuedUpdate->rebootAllowed(), row.rebootAllowed);
        EXPECT_EQ(queuedUpdate->skipOfflineCheck(), row.skipOfflineCheck);
        EXPECT_EQ(queuedUpdate->returnCode(), row.returnCode);
        EXPECT_EQ(queuedUpdate->tqsAdapter(), m_adapter.get());
        EXPECT_FALSE(queuedUpdate->securityUtility().isNull());
        auto* reboot = as<CRebootCommandExecutor>(queuedUpdate->rebootExecutor());
        ASSERT_NE(reboot, nullptr);
        // The queued reboot step doesn't ask, not even for index 4, whose baseline form does.
        EXPECT_FALSE(reboot->promptFlag());
        EXPECT_TRUE(reboot->queuedUpdateFlag());
        auto* clearStaging =
            as<CClearStagingDirectoryCommandExecutor>(queuedUpdate->clearStagingExecutor());
        ASSERT_NE(clearStaging, nullptr);
        EXPECT_TRUE(clearStaging->inChain() && clearStaging->ignoreDeployState());
    }
    // the baseline DEPLOYFINISH takes the trimmed return code too
    EXPECT_EQ(buildAs<CInstallFinishCommandExecutor>(16, {"orqreturncode= 12 "})->returnCode(),
              QStringLiteral("12"));
}

TEST_F(FactoryTest, DeployWritesVerifyThroughTheControllerViewOnly) {
    // the view's loaded root document is compared and changed; nothing
    // reaches a controller here, so the write fails, is not logged and the
    // cached value stays as the controller holds it
    const auto cachedVerify = [this] {
        return m_tqs->getCachedDocument(TOOL_NAMESPACE)
            .getString(QStringLiteral("Verify"), nullptr);
    };
    KSharedPtr document = KSharedPtr::create();
    // Starts with the opposite of what the request below asks for. Had the value been noAutoVerify
    // already, an unchanged cache would prove nothing.
    document->setString(QStringLiteral("Verify"), QStringLiteral("autoVerify"));
    m_tqs->setLoadedDocument(TOOL_NAMESPACE, document);
    // The option stands third and is still found, as the scan for index 4 covers the whole list.
    // Index 5 looks at its first parameter only.
    ASSERT_NE(buildAs<CInstallCommandExecutor>(4, {"a", "b", "NoAutoVerify"}), nullptr);
    EXPECT_EQ(cachedVerify(), QStringLiteral("autoVerify"));
    // The local record is checked apart from the cache: a write that went through the metadata
    // interface, as index 5 makes it, would change this value.
    EXPECT_EQ(localVerify(), QStringLiteral("autoVerify"));
    EXPECT_FALSE(m_log->mentions(QStringLiteral("successfully set verify field")));

    build(4);
    EXPECT_EQ(cachedVerify(), QStringLiteral("autoVerify"));

    // the offline deploy builds nothing else and writes nothing
    document->setString(QStringLiteral("Verify"), QStringLiteral("untouched"));
    // The marker is neither autoVerify nor noAutoVerify, so the text found in the cache afterwards
    // can only have come from this document.
    m_tqs->setLoadedDocument(TOOL_NAMESPACE, document);
    auto offline = buildAs<CHighSecurityOfflineDeployCommandExecutor>(
        4, {"offlinehighsecurity", "noautoverify"});
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(cachedVerify(), QStringLiteral("untouched"));
    EXPECT_EQ(localVerify(), QStringLiteral("autoVerify"));
    // the factory's TALVAR flag
    EXPECT_FALSE(offline->offline());
}

TEST_F(FactoryTest, DeployRebootWritesVerifyThroughTheMetadataInterface) {
    struct Row {
        QStringList parameters;
        bool queued;
        QString initial;
        QString expected;
        QString logLine;  // empty: nothing logged; with a line break when queued
    };
    // An empty list sets autoVerify, and noautoverify as the first parameter sets noAutoVerify.
    // Any other first parameter leaves the record alone, even with noautoverify in third place.
    // The initial values are chosen to show this: "x" starts from noAutoVerify, which would change
    // if it were treated like an empty list.
    for (const Row& row :
         QList<Row>{{{},
                     false,
                     "noAutoVerify",
                     "autoVerify",
                     "successfully set verify field to autoverify"},
                    {{},
                     true,
                     "noAutoVerify",
                     "autoVerify",
                     "successfully set verify field to autoverify"},
                    {{"NOAUTOVERIFY"},
                     false,
                     "autoVerify",
                     "noAutoVerify",
                     "successfully set verify field to noautoverify"},
                    {{"noautoverify", "x"},
                     true,
                     "autoVerify",
                     "noAutoVerify",
                     "successfully set verify field to noautoverify"},
                    {{"a", "b", "noautoverify"}, false, "autoVerify", "autoVerify", ""},
                    {{"x"}, false, "noAutoVerify", "noAutoVerify", ""}}) {
        SCOPED_TRACE(row.parameters.join(' ').toStdString() + (row.queued ? " queued" : ""));
        // Needed for each row because the previous one may have changed the record, and the
        // expected value is meaningful only against a known start.
        writeToolsRecord(REQUESTOR_OS_ADMINISTRATOR, row.initial);
        // The log grows through the whole loop. Cutting off the earlier text keeps a success line
        // from a previous row from satisfying this one.
        const QString before = m_log->text();
        Flags flags;
        flags.queued = row.queued;
        ASSERT_FALSE(build(5, row.parameters, flags).isNull());
        EXPECT_EQ(localVerify(), row.expected);
        const QString logged = m_log->text().mid(before.size());
        if (row.logLine.isEmpty()) {
            EXPECT_FALSE(logged.contains(QStringLiteral("successfully set verify field")));
        } else {
            // a record ends in an empty line; a message's own line break adds one more
            const QString record = QStringLiteral(" :: ") + row.logLine;
            // The longer pattern is tested by itself because it contains the shorter one: a record
            // with three line ends also matches two. A plain message ends in two of them and a
            // queued one in three.
            const bool breakLogged = logged.contains(record + QStringLiteral("\n\n\n"));
            EXPECT_TRUE(breakLogged || logged.contains(record + QStringLiteral("\n\n")))
                << logged.toStdString();
            // Finding the message isn't enough: the extra line break has to appear exactly when
            // the queued flag was set.
            EXPECT_EQ(breakLogged, row.queued);
        }
    }
}

TEST_F(FactoryTest, ActivateAsksForConfirmationUnlessForcedFirst) {
    struct Row {
        QStringList parameters;
        bool prompt;
    };
    // "force" counts only as the first parameter, in any case, so "x" before it brings the
    // question back. VERIFY differs, as it accepts the word anywhere in the list.
    for (const Row& row : QList<Row>{{{}, true}, {{"FORCE"}, false}, {{"x", "force"}, true}}) {
        SCOPED_TRACE(row.parameters.join(' ').toStdString());
        auto reboot = buildAs<CRebootCommandExecutor>(12, row.parameters);
        ASSERT_NE(reboot, nullptr);
        EXPECT_EQ(reboot->promptFlag(), row.prompt);
        EXPECT_FALSE(reboot->queuedUpdateFlag());
    }
}

TEST_F(FactoryTest, QueuedActivateHandsTheQueueAnswerToTheReboot) {
    struct Row {
        QString requestor;
        bool queued;
        bool asked;
    };
    // The queue is asked only when the queued flag is on and the requestor is the OS
    // administrator, compared without regard to case. The last two rows each break one of these
    // conditions.
    for (const Row& row : QList<Row>{{"os administrator", true, true},
                                     {"OS Administrator", true, true},
                                     {"KXHelmora", true, false},
                                     {"OS Administrator", false, false}}) {
        SCOPED_TRACE(row.requestor.toStdString() + (row.queued ? " queued" : ""));
        writeToolsRecord(row.requestor, QStringLiteral("autoVerify"));
        // The log is shared by all rows, so the number of matching lines is taken before the build
        // and only the increase is judged.
        const int askedBefore = m_log->text().count(kQueueNotReadLine);
        Flags flags;
        flags.queued = row.queued;
        const CCommandExecutorSharedPtr executor = build(12, {}, flags);
        auto* reboot = as<CRebootCommandExecutor>(executor);
        ASSERT_NE(reboot, nullptr);
        // This flag follows the factory alone. It is on for the "KXHelmora" row too, where the
        // queue isn't asked, so it can't be read as a sign that the question took place.
        EXPECT_EQ(reboot->queuedUpdateFlag(), row.queued);
        EXPECT_EQ(m_log->text().count(kQueueNotReadLine) - askedBefore, row.asked ? 1 : 0);
        // without a controller the queue holds nothing, so no reboot is
        // pending; a reboot executor nobody asked about keeps its own default
        EXPECT_EQ(reboot->queuedRebootPending(), !row.asked);
    }
}

TEST_F(FactoryTest, QueuedUpdateRunWithoutAControllerFindsAnEmptyQueue) {
    Flags queued;
    queued.queued = true;
    // an unreadable queue is an empty one
    EXPECT_EQ(build(25, {}, queued)->execute(), 0);
    EXPECT_FALSE(m_log->logged(
        QStringLiteral("CBMXQueuedUpdateExecutor: this command is not available yet")));
}

TEST_F(FactoryTest, DeregisterRefusesANullServiceManager) {
    // The constructor is called directly, since the executors built through the factory come with
    // a manager. The adapter and the metadata interface are valid, which leaves the null manager
    // as the reason for the exception.
    try {
        CDeregisterCommandExecutor(false, false, CKXToolsServiceManagerSharedPtr(), {},
                                   m_adapter.get(), m_metadata.get(), false, false);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& error) {
        // The exact text is compared, so an exception of the same class thrown for another cause
        // doesn't pass.
        EXPECT_STREQ(error.what(), "Uninitialized pointer of type CKXToolsServiceManagerSharedPtr");
    }
}

}  // namespace
