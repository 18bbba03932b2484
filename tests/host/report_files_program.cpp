// SPDX-License-Identifier: MIT
// A test program whose kit writes its report files: two tests that a C++
// plug-in's faults fail, and a clean one. Its failures are the point: the
// check that runs it (check_report_files.cmake) reads the files.
// report_files_program JSON_FILE SARIF_FILE SOURCE_ROOT
#include <gtest/gtest.h>

#include "qorbasic.hpp"
#include "qorbasic_host_testing.hpp"
#include "report_files_plugin.h"

namespace {

using qorbasic::host::ReferenceHost;
using qorbasic::host::testing::ExpectCleanUnderAllocationFailures;
using qorbasic::host::testing::ReportFiles;
using qorbasic::host::testing::TestReferenceHost;

TEST(ReportFilesTest, ALeakOnAnErrorPath) {
    ExpectCleanUnderAllocationFailures([](ReferenceHost &) {
        plugin::Cache cache;
        (void)cache.fill("colour", 64);
    });
}

TEST(ReportFilesTest, AFreeBehindTheOwner) {
    const TestReferenceHost host;
    plugin::freeBehindTheOwner();
}

TEST(ReportFilesTest, ACleanTest) {
    const TestReferenceHost host;
    plugin::Cache cache;
    EXPECT_TRUE(cache.fill("size", 16));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        return 100;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new ReportFiles(argv[1], argv[2], argv[3]));
    return RUN_ALL_TESTS();
}
