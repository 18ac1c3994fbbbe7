#include <gtest/gtest.h>

#include "global/CHostOutput.h"

// Version texts from "vmware -v" that are no version: "inf" and "9e9" read
// as numbers beyond an int, whose conversion was undefined (found by the
// host-output fuzz target).
TEST(CHostOutputTest, EsxiMajorVersion) {
    const struct {
        const char* version;
        int major;
    } rows[] = {
        {"7.0.3", 7}, {"6.7.0", 6}, {"10.0", 10},        {"-1.5", -1},
        {"", 0},      {"x.y", 0},   {"inf", 0},          {"-inf", 0},
        {"nan", 0},   {"9e9", 0},   {"1e9", 1000000000},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CHostOutput::esxiMajorVersion(QString::fromLatin1(row.version)), row.major)
            << row.version;
    }
}
