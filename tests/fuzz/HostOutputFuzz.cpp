// The readers of host command output: "vmware -v", df, esxcli's uptime and
// maintenance mode, both ps listings, rpm's version and dmidecode. Each
// reader takes the whole input as its command's output.

#include <QDateTime>

#include "CFuzzRoot.h"
#include "global/CHostOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput input(data, size);
    const QByteArray& output = input.bytes();
    const QString text = input.text();

    QString version;
    if (CHostOutput::esxiVersion(output, version)) {
        CHostOutput::esxiMajorVersion(version);
    }
    CHostOutput::freeSpaceBytes(output);
    QDateTime boot;
    CHostOutput::bootTime(text, QDateTime::currentDateTime(), boot);
    CHostOutput::maintenanceMode(text);
    for (const char* name :
         {"kxzam_service_x86", "zam_service_x86", "kxzam_service_x64", "zam_service_x64"}) {
        CHostOutput::listsProcess(output, QString::fromLatin1(name));
    }
    int service = 0;
    int other = 0;
    CHostOutput::countServiceProcesses(output, service, other);
    int major = 0;
    int minor = 0;
    CHostOutput::rpmVersion(output, major, minor);
    QString generation;
    CHostOutput::serverGeneration(output, generation);
    return 0;
}
