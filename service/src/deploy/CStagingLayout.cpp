/*
 * Keeps the table of directory copies for the update manager and the file name lists that belong
 * to them. copyOf finds a row by its entry, and appliesTo in the header reads the version flag of
 * that row. The name lists are put together from constants on each call, and nothing here touches
 * the disk.
 */
#include "deploy/CStagingLayout.h"

#include <iterator>

#include "constants/PackageSignatureConstants.h"
#include "constants/ZamConstants.h"

namespace {

using Entry = CStagingLayout::Entry;

// entry, source, destination, recursive, owner-execute, within budget, version 8 only
const CStagingLayout::Copy kCopies[] = {
    {Entry::ManagerFiles, QString(), QString(), false, true, true, false},
    {Entry::ManagerExecutables, CStagingLayout::EXECUTABLE_DIR, CStagingLayout::EXECUTABLE_DIR,
     false, true, true, false},
    {Entry::ManagerSignatures, CStagingLayout::SIGNATURE_DIR, QString(), false, false, false,
     false},
    {Entry::RestTool, CStagingLayout::REST_TOOL_DIR, CStagingLayout::REST_TOOL_DIR, true, true,
     true, true},
    {Entry::RemainingFiles, QString(), QString(), false, true, true, false},
    {Entry::ChannelDriver, CStagingLayout::CHANNEL_DRIVER_DIR, CStagingLayout::CHANNEL_DRIVER_DIR,
     true, true, true, true},
};
// Checks the number of rows, not their order. An entry added to the enum after ChannelDriver must
// also replace it here, or copyOf could index past the table.
static_assert(std::size(kCopies) == int(Entry::ChannelDriver) + 1, "one row per entry");

}  // namespace

// Four of the eight names differ between the generations: the binary, the drop-table file, the
// migration file and the service.
QStringList CStagingLayout::managerFiles(bool zamVersion8) {
    if (zamVersion8) {
        return {ZAM_GATHER_LOGS_SCRIPT, ONLINE_CONFIG_TOOL, ZAM_BINARY,  ONLINE_CONFIG_LIBRARY,
                ZAM_DROP_TABLE,         ZAM_MIGRATION,      ZAM_SERVICE, ZAM_BUILD_FILE_PATTERN};
    }
    return {ZAM_GATHER_LOGS_SCRIPT, ONLINE_CONFIG_TOOL, ZAM_BINARY_OLD,  ONLINE_CONFIG_LIBRARY,
            ZAM_DROP_TABLE_OLD,     ZAM_MIGRATION_OLD,  ZAM_SERVICE_OLD, ZAM_BUILD_FILE_PATTERN};
}

QStringList CStagingLayout::restToolFiles(bool zamVersion8) {
    if (!zamVersion8) {
        // As a filter an empty list would take every file, so it is the version8Only flag of the
        // RestTool row that rules this copy out for older managers.
        return {};
    }
    return {ZAM_REST_CHANNEL_LIBRARY, ZAM_REST_TOOL, ZAM_REST_TOOL + QStringLiteral(".conf"),
            ZAM_REST_CONFIG};
}

QStringList CStagingLayout::remainingFiles() {
    return TRANSLATION_CATALOGUE_FILTERS + QStringList{QStringLiteral("masterdependency.xml"),
                                                       QStringLiteral("platformdependency.xml")};
}

QStringList CStagingLayout::signatureFiles() {
    return {ZAM_COMBINED_HASH_FILE, ZAM_COMBINED_SIGNATURE_FILE, ZAM_AGGREGATE_HASH_FILE,
            ZAM_AGGREGATE_SIGNATURE_FILE};
}

const CStagingLayout::Copy& CStagingLayout::copyOf(Entry entry) {
    // the rows stand in the order of the entries
    return kCopies[int(entry)];
}
