/*
 * Edits a kernel-style CD-ROM info file and a sysfs-style device directory under a root, so that
 * one drive name appears there or disappears. Attach and detach share one path: readInfo splits
 * the file around its drive-name line, the list of names is changed in memory, and writeInfo joins
 * the parts again. Nothing is kept between calls: the files are the state, so repeating an attach
 * or a detach ends in the same result.
 */
#include "redfish/virtualmedia/HostDrive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace bmxemu {

namespace {

namespace fs = std::filesystem;

constexpr const char* kInfoFile = "/proc/sys/dev/cdrom/info";
constexpr const char* kInfoHeader = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17";
constexpr const char* kDriveNameLabel = "drive name:";
// SCSI inquiry fields: vendor 8 characters, product 16
constexpr const char* kVendor = "KDX     ";
constexpr const char* kModel = "Virtual DVD-ROM ";

// The info file cut at its drive-name line, so that the lines around it go back in their old order
// while the names change.
struct CdromInfo {
    std::vector<std::string> before;  // lines up to the drive-name line
    std::vector<std::string> names;
    std::vector<std::string> after;
    bool hasNameLine = false;
};

CdromInfo readInfo(const fs::path& file) {
    CdromInfo info;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first line with the label is taken apart; a later one stays plain text in
        // "after".
        if (!info.hasNameLine && line.rfind(kDriveNameLabel, 0) == 0) {
            info.hasNameLine = true;
            std::istringstream words(line.substr(std::string(kDriveNameLabel).size()));
            std::string name;
            while (words >> name) {
                info.names.push_back(name);
            }
            continue;
        }
        (info.hasNameLine ? info.after : info.before).push_back(line);
    }
    // A missing file reads like an empty one, and both get the header and a blank line, so that a
    // first attach writes more than the names.
    if (info.before.empty() && !info.hasNameLine) {
        info.before = {kInfoHeader, ""};
    }
    return info;
}

void writeInfo(const fs::path& file, const CdromInfo& info) {
    // Without a name the whole file goes, its other lines included.
    if (info.names.empty()) {
        fs::remove(file);
        return;
    }
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : info.before) {
        out << line << '\n';
    }
    // One tab follows the label and one precedes each name, so sr1 and sr0 give two tabs, sr1, a
    // tab and sr0.
    out << kDriveNameLabel << '\t';
    for (const std::string& name : info.names) {
        out << '\t' << name;
    }
    out << '\n';
    for (const std::string& line : info.after) {
        out << line << '\n';
    }
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text << '\n';
}

}  // namespace

void attachHostDrive(const std::string& root, const std::string& drive) {
    if (root.empty() || drive.empty()) {
        return;
    }
    const fs::path infoFile = root + kInfoFile;
    CdromInfo info = readInfo(infoFile);
    // A drive already listed keeps its place; a new one goes to the front.
    if (std::find(info.names.begin(), info.names.end(), drive) == info.names.end()) {
        info.names.insert(info.names.begin(), drive);
    }
    writeInfo(infoFile, info);
    const fs::path device = root + "/sys/block/" + drive + "/device";
    fs::create_directories(device);
    writeText(device / "vendor", kVendor);
    writeText(device / "model", kModel);
}

void detachHostDrive(const std::string& root, const std::string& drive) {
    // An empty drive would turn the removal below on all of "/sys/block", an empty root on the
    // machine's real paths.
    if (root.empty() || drive.empty()) {
        return;
    }
    const fs::path infoFile = root + kInfoFile;
    std::error_code ignored;
    if (fs::exists(infoFile, ignored)) {
        CdromInfo info = readInfo(infoFile);
        info.names.erase(std::remove(info.names.begin(), info.names.end(), drive),
                         info.names.end());
        writeInfo(infoFile, info);
    }
    fs::remove_all(root + "/sys/block/" + drive, ignored);
}

}  // namespace bmxemu
