#ifndef ORQ_TESTS_SWTPM_H
#define ORQ_TESTS_SWTPM_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessProbe.h"

// something listens on the port of 127.0.0.1
inline bool swtpmListening(uint16_t port) {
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
// While it lives the environment names it to the platform's TPM device (and
// to the programs a test starts), which reaches a simulator only then.
class Swtpm {
public:
    // the platform device's TssTpmDevice::kSimulatorVariable (a test
    // program of the library checks that the two agree)
    static constexpr const char* kSimulatorVariable = "ORQ_TPM_SIMULATOR";
    static constexpr uint16_t kTpmPort = 2321;
    static constexpr uint16_t kControlPort = 2322;  // the swtpm connection's control channel
    static constexpr int kReadyAttempts = 500;
    static constexpr useconds_t kReadyPauseUs = 10000;

    explicit Swtpm(const std::string& stateDirectory) {
        const char* earlier = getenv(kSimulatorVariable);
        m_hadVariable = earlier != nullptr;
        m_earlierValue = earlier != nullptr ? earlier : "";
        setenv(kSimulatorVariable, address().c_str(), 1);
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
        // the exec's errno comes back on a pipe that a started swtpm closes
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            m_why = std::string("swtpm: pipe: ") + std::strerror(errno);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execvp(argv[0], argv.data());
            const int failed = errno;
            (void)!write(report[1], &failed, sizeof failed);
            _exit(127);
        }
        close(report[1]);
        int failed = 0;
        ssize_t length;
        do {
            length = read(report[0], &failed, sizeof failed);
        } while (length < 0 && errno == EINTR);
        close(report[0]);
        if (m_pid < 0) {
            m_why = std::string("swtpm: fork: ") + std::strerror(errno);
        } else if (length == ssize_t(sizeof failed)) {
            m_why = std::string("swtpm did not start: ") + std::strerror(failed);
        }
    }
    ~Swtpm() {
        stop();
        if (m_hadVariable) {
            setenv(kSimulatorVariable, m_earlierValue.c_str(), 1);
        } else {
            unsetenv(kSimulatorVariable);
        }
    }
    Swtpm(const Swtpm&) = delete;
    Swtpm& operator=(const Swtpm&) = delete;

    // the value of kSimulatorVariable that names it
    static std::string address() { return "127.0.0.1:" + std::to_string(kTpmPort); }

    // false when it did not start, exited or never listened (why() says which)
    bool ready() {
        for (int i = 0; i < kReadyAttempts && m_pid > 0; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                if (m_why.empty()) {
                    m_why = "swtpm ended at once (wait status " + std::to_string(status) + ")";
                }
                return false;
            }
            if (swtpmListening(kTpmPort) && swtpmListening(kControlPort)) {
                return true;
            }
            usleep(kReadyPauseUs);
        }
        if (m_why.empty()) {
            m_why = "swtpm did not listen on 127.0.0.1:" + std::to_string(kTpmPort);
        }
        return false;
    }
    const std::string& why() const { return m_why; }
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
    std::string m_why;
    bool m_hadVariable = false;
    std::string m_earlierValue;
};

#endif  // ORQ_TESTS_SWTPM_H
