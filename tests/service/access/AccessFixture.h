#ifndef ORQ_TESTS_SERVICE_ACCESS_ACCESSFIXTURE_H
#define ORQ_TESTS_SERVICE_ACCESS_ACCESSFIXTURE_H

#include <stdio_ext.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <thread>

#include "CPseudoTerminal.h"
#include "LocalOnlyMetadata.h"
#include "RedfishLibFixture.h"
#include "adapter/CTQSAdapter.h"
#include "executor/CCommandExecutor.h"
#include "kintent/CKIntent.h"
#include "sync/CJsonInterface.h"
#include "sync/CORQMetadataInterface.h"
#include "sync/CTQSInterface.h"
#include "sync/CTQSInterfaceDouble.h"

// The process's adapter, local store and metadata interface over the
// emulator, with a run of one executor that captures what it prints, or
// drives it through a pseudo-terminal.
class AccessFixture : public RedfishLibFixture {
protected:
    // set before the first metadata() for tests of bookkeeping without a
    // controller: the writes go to the local records alone
    bool m_localOnlyWrites = false;
    struct Run {
        int result;
        QString printed;
    };

    void SetUp() override {
        RedfishLibFixture::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
    }
    void TearDown() override {
        m_metadata.reset();
        m_tqs.reset();
        m_store.reset();
        m_adapter.reset();
        RedfishLibFixture::TearDown();
    }

    // the adapter without credentials: its client is made on first need
    CORQMetadataInterface* metadata() {
        if (!m_metadata) {
            m_adapter =
                std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
            m_store = std::make_unique<CJsonInterface>(false, true, *m_adapter);
            m_tqs = std::make_unique<CTQSInterfaceDouble>(m_adapter.get(), 0, false);
            m_metadata =
                m_localOnlyWrites
                    ? std::make_unique<CLocalOnlyMetadata>(m_tqs.get(), m_store.get())
                    : std::make_unique<CORQMetadataInterface>(m_tqs.get(), m_store.get(), false);
        }
        return m_metadata.get();
    }
    CTQSAdapter& adapter() {
        metadata();
        return *m_adapter;
    }
    // the controller view of metadata()
    CTQSInterfaceDouble& view() {
        metadata();
        return *m_tqs;
    }

    static Run run(CCommandExecutor& executor) {
        testing::internal::CaptureStdout();
        const int result = executor.execute();
        return {result, QString::fromStdString(testing::internal::GetCapturedStdout())};
    }
    // the executor with standard input and output on a terminal; typist
    // answers what the terminal shows
    static Run runOnTerminal(CCommandExecutor& executor,
                             const std::function<void(CPseudoTerminal&)>& typist) {
        return runOnTerminal([&] { return executor.execute(); }, typist);
    }
    // the same for any action whose result stands for the run's
    static Run runOnTerminal(const std::function<int()>& action,
                             const std::function<void(CPseudoTerminal&)>& typist) {
        CPseudoTerminal terminal;
        EXPECT_TRUE(terminal.isOpen());
        std::fflush(stdout);
        const int savedIn = ::dup(STDIN_FILENO);
        const int savedOut = ::dup(STDOUT_FILENO);
        ::dup2(terminal.slave(), STDIN_FILENO);
        ::dup2(terminal.slave(), STDOUT_FILENO);
        __fpurge(stdin);
        std::clearerr(stdin);
        std::thread keys([&] { typist(terminal); });
        const int result = action();
        std::fflush(stdout);
        keys.join();
        terminal.readRest();
        __fpurge(stdin);
        std::clearerr(stdin);
        ::dup2(savedIn, STDIN_FILENO);
        ::dup2(savedOut, STDOUT_FILENO);
        ::close(savedIn);
        ::close(savedOut);
        return {result, QString::fromUtf8(terminal.screen())};
    }

    void writeRecord(const QString& className, const QJsonObject& members) const {
        writeFile(QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json"),
                  QJsonDocument(members).toJson());
    }
    void setDeployState(const QString& state) const {
        writeRecord(QStringLiteral("CORQSettingsData"), QJsonObject{{"RequestStatus", state}});
    }
    // a member of the stored controller details; "<no record>" without one
    QString stored(const QString& member) const {
        const KSharedPtr record =
            CKIntent::loadFromJsonFile(QStringLiteral("CORQBMXDetails"), nullptr);
        return record.isNull() ? QStringLiteral("<no record>") : record->getString(member, nullptr);
    }
    static bool tokenStored() {
        bool present = false;
        EXPECT_EQ(VNIC::AppIdExistsInTPM(kAppId, present), KXSRV_RC_Success);
        return present;
    }

private:
    std::unique_ptr<CTQSAdapter> m_adapter;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CTQSInterfaceDouble> m_tqs;
    std::unique_ptr<CORQMetadataInterface> m_metadata;
};

#endif  // ORQ_TESTS_SERVICE_ACCESS_ACCESSFIXTURE_H
