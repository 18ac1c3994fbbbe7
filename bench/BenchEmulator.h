#ifndef ORQ_BENCH_BENCHEMULATOR_H
#define ORQ_BENCH_BENCHEMULATOR_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSession.h"
#include "CSmbiosTable.h"

extern char** environ;

// The emulator program in a process of its own, on a root of its own that
// ORQ_ROOT names (the fakes first on PATH), reached over the virtual NIC the
// host's SMBIOS record names, with a session open for curl. The scenario
// names the account "admin" / "pw" and the CA file "/etc/bmx-ca.pem".
struct CBenchEmulator {
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "pw";

    QTemporaryDir root;
    QProcess emulator;
    int port = 0;
    std::string caFile;
    std::string token;

    CBenchEmulator(const QString& rootPattern, const QByteArray& scenarioText)
        : root(QDir::tempPath() + QLatin1Char('/') + rootPattern) {
        const QString dir = root.path();
        setenv("ORQ_ROOT", dir.toLocal8Bit().constData(), 1);
        const std::string path = std::string(ORQ_FAKES_DIR) + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        setenv("FAKE_ESXCLI_PCI_CONTROLLER", "newest", 1);
        const QString scenario = dir + QStringLiteral("/scenario.json");
        QFile file(scenario);
        file.open(QIODevice::WriteOnly);
        file.write(scenarioText);
        file.close();
        emulator.start(QStringLiteral(ORQ_EMULATOR_PROGRAM),
                       {QStringLiteral("--root"), dir, QStringLiteral("--scenario"), scenario});
        bool ready = false;
        while (!ready && (emulator.canReadLine() || emulator.waitForReadyRead(60000))) {
            while (emulator.canReadLine()) {
                const QByteArray line = emulator.readLine().trimmed();
                if (line.startsWith("https ")) {
                    port = line.mid(6).toInt();
                }
                ready = ready || line == "ready";
            }
        }
        caFile = (dir + QStringLiteral("/etc/bmx-ca.pem")).toStdString();
        // the host-interface record that names the virtual NIC
        CSmbiosTable table;
        table.add(1, CSmbiosTable::systemFields(std::string(16, '\x11')));
        table.add(42, CSmbiosTable::hostInterface(
                          {CSmbiosTable::vnicRecord({127, 0, 0, 1}, uint16_t(port))}));
        const std::string smbios = table.file();
        QDir().mkpath(dir + QStringLiteral("/vmfs/devices/char/mem"));
        QFile device(dir + QStringLiteral("/vmfs/devices/char/mem/smbios"));
        device.open(QIODevice::WriteOnly);
        device.write(smbios.data(), qint64(smbios.size()));
        device.close();
        QDir().mkpath(dir + QStringLiteral("/opt/orq/vital"));
        QDir().mkpath(dir + QStringLiteral("/opt/orq/tmp"));
        token = openSession();
    }
    ~CBenchEmulator() {
        emulator.terminate();
        emulator.waitForFinished(10000);
    }
    CBenchEmulator(const CBenchEmulator&) = delete;
    CBenchEmulator& operator=(const CBenchEmulator&) = delete;

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }

    // a session for curl, opened by the library's HTTP client
    std::string openSession() const {
        return openBenchSession(url(std::string()), kUser, kPassword);
    }

    // curl with the session token and the CA, the arguments after them; its
    // exit status (1 when it could not run)
    int curl(const std::vector<std::string>& more) const {
        std::vector<std::string> arguments = {
            "curl", "--silent", "--fail", "--cacert", caFile, "-H", "X-Auth-Token: " + token};
        arguments.insert(arguments.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child) {
            return 1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
};

#endif  // ORQ_BENCH_BENCHEMULATOR_H
