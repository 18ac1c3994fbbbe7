#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <string>
#include <vector>

#include "ProcessProbe.h"
#include "TokenStoreFixture.h"
#include "vnic/TssTpmDevice.h"

namespace {

// where the platform device looks for a user-mode TPM (its last connection)
constexpr uint16_t kTpmPort = 2321;
constexpr uint16_t kControlPort = 2322;  // the swtpm connection's control channel
constexpr int kReadyAttempts = 500;
constexpr useconds_t kReadyPauseUs = 10000;

bool listening(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

// Debian's software TPM on 127.0.0.1 of this program's own network
// namespace; it dies with the test process and is stopped when this goes.
class Swtpm {
public:
    explicit Swtpm(const std::string& stateDirectory) {
        const std::vector<std::string> words = {
            "swtpm",
            "socket",
            "--tpm2",
            "--server",
            "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(kTpmPort),
            "--ctrl",
            "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(kControlPort),
            "--tpmstate",
            "dir=" + stateDirectory,
            "--flags",
            "not-need-init,startup-clear",
        };
        std::vector<char*> argv;
        for (const std::string& word : words) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Swtpm() { stop(); }

    // false when it exited or never listened
    bool ready() {
        for (int i = 0; i < kReadyAttempts && m_pid > 0; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (listening(kTpmPort) && listening(kControlPort)) {
                return true;
            }
            usleep(kReadyPauseUs);
        }
        return false;
    }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitForChild(m_pid, &status);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

bool hostHasTpmDevice() {
    return access("/dev/tpm0", F_OK) == 0 || access("/dev/tpmrm0", F_OK) == 0;
}

}  // namespace

class TssTpmDeviceTest : public TokenStoreFixture {
protected:
    void SetUp() override {
        TokenStoreFixture::SetUp();
        BMX::VNIC::SetTpmDeviceFactory(nullptr);  // the platform's device, not the fake
    }
};

// The platform device through the software stack's swtpm connection, the
// last it tries.
TEST_F(TssTpmDeviceTest, RandomBytesFromASoftwareTpm) {
    makeDir("/swtpm");
    Swtpm swtpm(QFile::encodeName(rooted("/swtpm")).toStdString());
    ASSERT_TRUE(swtpm.ready()) << "swtpm did not start";

    const kxsrv::TextBuffer id = kOwnId;
    BMX::VNIC::TPMUtilityCFGImpl store;
    ASSERT_TRUE(store.ConnectTPM(id));
    EXPECT_TRUE(store.ConnectTPM(id));
    const BMX::VNIC::ByteVector iv = store.GetRandomBytes(16);
    const BMX::VNIC::ByteVector key = store.GetRandomBytes(32);
    EXPECT_EQ(iv.size(), 16u);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, BMX::VNIC::ByteVector(32, 0));
    EXPECT_NE(BMX::VNIC::ByteVector(key.begin(), key.begin() + 16), iv);
    store.DisconnectTPM(id);
    store.DisconnectTPM(id);
    EXPECT_THROW(store.GetRandomBytes(16), std::logic_error);

    // a new record's IV and key come from it
    writeFile(kVitalFile, QByteArray());
    ASSERT_EQ(save(kOwnId), 0);
    std::string out;
    EXPECT_EQ(retrieve(kOwnId, out), 0);
    EXPECT_EQ(out, kToken);

    const QList<QByteArray> lines = tpmLog();
    EXPECT_EQ(lines.count("TPMLOG TPMUtility::ConnectTPM : hostAppId:\"XXa913\", "
                          "WarnMessage:\"Already Connected !\""),
              1);
    EXPECT_EQ(lines.count("TPMLOG TPMUtility::DisconnectTPM : hostAppId:\"XXa913\", "
                          "WarnMessage:\"Already Disconnected !\""),
              1);

    swtpm.stop();
    if (!hostHasTpmDevice()) {
        EXPECT_FALSE(store.ConnectTPM(id));
        EXPECT_TRUE(
            tpmLog().contains("TPMLOG TPMUtility::ConnectTPM : hostAppId:\"XXa913\", "
                              "ErrorMessage:\"TPM_ConnectTPMFailed\""));
    }
}
