/*
 * Keeps a directory of files and a line in a mount table in step, so that a mount point appears
 * under a root or vanishes. Attach writes the files before the line, and detach drops the line
 * before the directory, so a mount point is not listed ahead of its directory. Both rewrite the
 * table whole from the lines of the other mount points.
 */
#include "redfish/virtualmedia/HostFloppy.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace bmxemu {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultTable = "/var/lib/fake-mount/table";
constexpr const char* kDevice = "/dev/sdu";

// A variable that is set but empty counts as unset. Its path is taken as it stands, without the
// root in front.
fs::path mountTable(const std::string& root) {
    const char* table = std::getenv("FAKE_MOUNT_TABLE");
    return table != nullptr && *table != '\0' ? fs::path(table) : fs::path(root + kDefaultTable);
}

std::string lineOf(const std::string& mountPoint) {
    return std::string(kDevice) + " on " + mountPoint + " type vfat (ro,usb)";
}

// the table's lines without the one of the mount point
std::vector<std::string> otherLines(const fs::path& table, const std::string& mountPoint) {
    std::vector<std::string> lines;
    std::ifstream in(table);
    std::string line;
    // The words on both sides make the match exact: "/mnt/usb" does not hit a line of "/mnt/usb2".
    const std::string marker = " on " + mountPoint + " type ";
    while (std::getline(in, line)) {
        if (line.find(marker) == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// An empty list leaves an empty table, not a missing one.
void writeLines(const fs::path& table, const std::vector<std::string>& lines) {
    fs::create_directories(table.parent_path());
    std::ofstream out(table, std::ios::trunc);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
}

}  // namespace

void attachHostFloppy(const std::string& root, const std::string& mountPoint,
                      const std::map<std::string, std::string>& files) {
    if (root.empty() || mountPoint.empty()) {
        return;
    }
    const fs::path directory = root + mountPoint;
    fs::create_directories(directory);
    for (const auto& [name, text] : files) {
        std::ofstream(directory / name, std::ios::trunc | std::ios::binary) << text;
    }
    const fs::path table = mountTable(root);
    // The mount point's old line is left out first, so attaching twice still lists it once.
    std::vector<std::string> lines = otherLines(table, mountPoint);
    lines.push_back(lineOf(mountPoint));
    writeLines(table, lines);
}

void detachHostFloppy(const std::string& root, const std::string& mountPoint) {
    // An empty mount point would make the removal below take the whole root.
    if (root.empty() || mountPoint.empty()) {
        return;
    }
    const fs::path table = mountTable(root);
    std::error_code ignored;
    if (fs::exists(table, ignored)) {
        writeLines(table, otherLines(table, mountPoint));
    }
    fs::remove_all(root + mountPoint, ignored);
}

}  // namespace bmxemu
