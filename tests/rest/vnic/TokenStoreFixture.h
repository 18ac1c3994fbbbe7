#ifndef ORQ_TESTS_TOKENSTOREFIXTURE_H
#define ORQ_TESTS_TOKENSTOREFIXTURE_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "COrqTest.h"
#include "KxsrvText.h"
#include "core/DebugLog.h"
#include "vnic/ITpmDevice.h"
#include "vnic/TPMRequestHandler.h"
#include "vnic/TPMUtilityCFGImpl.h"
#include "vnic/TssTpmDevice.h"

// A TPM that tests steer: it opens or not, and its random bytes count up
// from 1 (so a record's IV and key show the order they were drawn in) or
// fail as a TPM error.
class FakeTpmDevice : public BMX::VNIC::ITpmDevice {
public:
    struct Script {
        bool opens = true;
        bool randomFails = false;
        uint8_t next = 1;
        int connects = 0;
        int closes = 0;
    };
    static Script& script() {
        static Script s_script;
        return s_script;
    }
    static std::unique_ptr<BMX::VNIC::ITpmDevice> make() {
        return std::make_unique<FakeTpmDevice>();
    }

    bool Connect() override {
        ++script().connects;
        return script().opens;
    }
    void Close() override { ++script().closes; }
    BMX::VNIC::ByteVector GetRandom(uint16_t count) override {
        if (script().randomFails) {
            throw std::system_error(0x101, BMX::VNIC::TpmErrorCategory(), "TPM2_GetRandom");
        }
        BMX::VNIC::ByteVector bytes(count);
        for (uint8_t& b : bytes) {
            b = script().next++;
        }
        return bytes;
    }
};

// A test root with the program's vital directory, the fake TPM installed,
// and the library's debug log written to a file of the test's own.
class TokenStoreFixture : public COrqTest {
protected:
    static constexpr const char* kVitalFile = "/opt/orq/vital/AppToken.dat";
    static constexpr const char* kOwnId = "5c3e91d0-7a2b-4e66-9f14-b8d0c2e7a913";
    static constexpr const char* kSalt =
        "TESTSLT_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+.";
    static constexpr const char* kToken = "0123456789abcdef0123456789ABCDEF";

    void SetUp() override {
        COrqTest::SetUp();
        FakeTpmDevice::script() = FakeTpmDevice::Script();
        BMX::VNIC::SetTpmDeviceFactory(&FakeTpmDevice::make);
        makeDir("/opt/orq/vital");
        openDebugLog();
    }
    void TearDown() override {
        DebugLogReset();
        BMX::VNIC::SetTpmDeviceFactory(nullptr);
        COrqTest::TearDown();
    }

    // everything the library's debug log took since the last call
    QByteArray takeDebugLog() {
        DebugLogReset();
        const QByteArray text = readFile(debugLogName());
        ++m_logs;
        openDebugLog();
        return text;
    }
    // the TPMLOG lines of it, from "TPMLOG " on
    QList<QByteArray> tpmLog() {
        QList<QByteArray> lines;
        for (const QByteArray& line : takeDebugLog().split('\n')) {
            const int at = line.indexOf("TPMLOG ");
            if (at >= 0) {
                lines << line.mid(at);
            }
        }
        return lines;
    }

    // an id of the program's vital file, n in its first characters
    static std::string ownId(int n) {
        std::string id = kOwnId;
        id.replace(0, 2, (n < 10 ? "0" : "") + std::to_string(n));
        return id;
    }

    // each call on a fresh store, as every caller does
    template <class Call>
    int32_t onStore(Call call) {
        std::unique_ptr<BMX::VNIC::TPMUtility> store;
        BMX::VNIC::CreateTPMUtility(store);
        const int32_t rc = call(*store);
        BMX::VNIC::DeleteTPMUtility(store);
        return rc;
    }
    int32_t save(const std::string& id, const std::string& token = kToken,
                 const std::string& salt = kSalt) {
        return onStore([&](BMX::VNIC::TPMUtility& store) {
            return BMX::VNIC::TPMRequestHandler::SaveAppToken(store, id.c_str(), token.c_str(),
                                                              salt.c_str());
        });
    }
    int32_t retrieve(const std::string& id, std::string& token, const std::string& salt = kSalt) {
        kxsrv::TextBuffer out(token.c_str());
        const int32_t rc = onStore([&](BMX::VNIC::TPMUtility& store) {
            return BMX::VNIC::TPMRequestHandler::RetrieveAppToken(store, id.c_str(), salt.c_str(),
                                                                  out);
        });
        token = textOf(out);
        return rc;
    }
    int32_t remove(const std::string& id) {
        return onStore([&](BMX::VNIC::TPMUtility& store) {
            return BMX::VNIC::TPMRequestHandler::RemoveAppToken(store, id.c_str());
        });
    }
    // the listed ids joined by blanks; the list starts with "stale" to show
    // that a failure empties it
    int32_t list(const std::string& id, std::string& ids) {
        kxsrv::TextBufferVector listed;
        listed.emplace_back("stale");
        const int32_t rc = onStore([&](BMX::VNIC::TPMUtility& store) {
            return BMX::VNIC::TPMRequestHandler::GetAppIdsInBlob(store, id.c_str(), listed);
        });
        ids.clear();
        for (const kxsrv::TextBuffer& one : listed) {
            ids += (ids.empty() ? "" : " ") + textOf(one);
        }
        return rc;
    }

private:
    QString debugLogName() const { return QStringLiteral("/debug-%1.log").arg(m_logs); }
    void openDebugLog() {
        const QByteArray path = QFile::encodeName(rooted(debugLogName()));
        DebugLogInitialize(nullptr, path.constData(), nullptr);
        SetDebugLevel(-1, 15);
    }

    int m_logs = 0;
};

#endif  // ORQ_TESTS_TOKENSTOREFIXTURE_H
