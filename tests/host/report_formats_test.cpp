// SPDX-License-Identifier: MIT
// The reports as JSON and SARIF: strings escaped as JSON asks, the faults of
// a faulty plug-in with their IDs and its own lines, and SARIF paths named
// relative to the source root.
#include <cstddef>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "faulty_plugin.h"
#include "json_writer.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_report_formats.hpp"

namespace {

using qorbasic::host::CheckedOptions;
using qorbasic::host::CheckedReport;
using qorbasic::host::CheckedTable;
using qorbasic::host::JsonLayout;
using qorbasic::host::JsonWriter;
using qorbasic::host::ReferenceHost;
using qorbasic::host::Report;
using qorbasic::host::SarifLog;
using qorbasic::host::siteFrames;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts matches that do not overlap, since each search resumes past the whole match: "aa" is
// found once in "aaa". The part must not be empty: an empty one would be found at the same place
// for ever.
std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The input is a std::string, not a C string, so that the "nul" case can carry a zero byte inside
// it. The expected text includes its own quotes.
struct Escape {
    const char *name;
    std::string given;
    const char *written;
};

class ReportJsonStringTest : public ::testing::TestWithParam<Escape> {};

TEST_P(ReportJsonStringTest, IsWrittenAsJsonAsks) {
    std::ostringstream out;
    // With true the writer keeps to one line, and a single new line follows once the outermost
    // value closes.
    JsonWriter json(out, true);
    json.beginArray();
    json.value(GetParam().given);
    json.endArray();
    EXPECT_EQ(out.str(), std::string("[") + GetParam().written + "]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ReportJsonStringTest,
    ::testing::Values(Escape{"plain", "faulty_plugin.c", "\"faulty_plugin.c\""},
                      Escape{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      Escape{"new_line_and_tab", "a\nb\tc", "\"a\\nb\\tc\""},
                      Escape{"control", std::string("a\x01z\x7f", 4), "\"a\\u0001z\\u007f\""},
                      Escape{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                      Escape{"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                             "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
                      Escape{"stray_byte", "a\xff", "\"a\\ufffd\""},
                      Escape{"cut_sequence", "a\xc3", "\"a\\ufffd\""},
                      Escape{"overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
                      Escape{"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}),
    [](const ::testing::TestParamInfo<Escape> &info) { return std::string(info.param.name); });

TEST(ReportJsonWriterTest, SeparatesMembersAndNestsOnOneLine) {
    std::ostringstream out;
    JsonWriter json(out, true);
    json.beginObject();
    json.field("a", 1);
    json.key("b");
    json.beginArray();
    json.value(true);
    json.null();
    // An object with no members closes as {} and still takes a comma before it as an array
    // element.
    json.beginObject();
    json.endObject();
    json.endArray();
    // The largest 64-bit unsigned value, which would come out changed if it passed through a
    // signed type or a double.
    json.field("c", static_cast<std::size_t>(18446744073709551615ULL));
    json.field("d", -3);
    json.endObject();
    EXPECT_EQ(out.str(), "{\"a\":1,\"b\":[true,null,{}],\"c\":18446744073709551615,\"d\":-3}\n");
}

// The directory of this file, where faulty_plugin.c is too.
std::string testsDirectory() {
    // Cuts at the last separator of either kind and drops it, which is why the SARIF test adds the
    // "/" itself when it expects the root's URI.
    const std::string file = __FILE__;
    return file.substr(0, file.find_last_of("/\\"));
}

// Gives each test a host that has already recorded exactly two faults, one misuse and one guard
// fault. A skip in SetUp also keeps the test's body from running.
class ReportFormatsOfAFaultyPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QORBASIC_HOST_READS_LINES) {
            GTEST_SKIP() << "this host library reads no debug information";
        }
        // The faults are meant, so the handler for an unclean end takes the report and does
        // nothing.
        host.setUncleanEndHandler([](const Report &) {});
        // The table must be in place before the plug-in runs, or its requests would not reach this
        // host.
        SetUpBasicFuncs(&host.table());
        faulty_double_free();
        faulty_overrun("seven");
    }

    ReferenceHost host;
};

TEST_F(ReportFormatsOfAFaultyPluginTest, JsonNamesEachFaultWithItsIdAndPluginLine) {
    const Report report = host.report();
    // The counts of one below hold only if the host saw each fault once, so this is settled first.
    ASSERT_EQ(report.misuseDetails.size(), 1u);
    ASSERT_EQ(report.guardFaults.size(), 1u);
    std::ostringstream out;
    writeJson(out, report, "a test");
    const std::string json = out.str();
    EXPECT_THAT(json, HasSubstr("\"format\": \"qorbasic-report\""));
    EXPECT_THAT(json,
                HasSubstr("\"version\": " + std::to_string(qorbasic::host::kReportJsonVersion)));
    EXPECT_THAT(json, HasSubstr("\"context\": \"a test\""));
    EXPECT_THAT(json, HasSubstr("\"clean\": false"));
    // The key is part of the searched text, so that the entry "double-free": 1 among the counts is
    // not taken for a second fault.
    EXPECT_EQ(occurrences(json, "\"id\": \"double-free\""), 1u);
    EXPECT_EQ(occurrences(json, "\"id\": \"overrun\""), 1u);
    for (const int line : {faulty_double_free_line, faulty_double_free_allocated_line,
                           faulty_double_free_first_freed_line, faulty_overrun_allocated_line,
                           faulty_overrun_freed_line}) {
        EXPECT_THAT(json, HasSubstr("\"line\": " + std::to_string(line) + "\n"));
    }
    EXPECT_THAT(json, HasSubstr("\"function\": \"faulty_double_free\""));
    EXPECT_THAT(json, HasSubstr("\"role\": \"firstFreed\""));
    EXPECT_THAT(json, HasSubstr("\"role\": \"foundBy\""));
    EXPECT_THAT(json, HasSubstr("\"double-free\": 1"));
    // The document is one line when asked.
    std::ostringstream line;
    // An empty context is left out of the document altogether, not written as an empty string.
    writeJson(line, report, "", JsonLayout::OneLine);
    EXPECT_EQ(occurrences(line.str(), "\n"), 1u);
    EXPECT_THAT(line.str(), Not(HasSubstr("context")));
}

TEST_F(ReportFormatsOfAFaultyPluginTest, SarifHasAResultPerFaultAtThePluginLine) {
    const Report report = host.report();
    SarifLog log(testsDirectory());
    log.add(report, "Suite.Test");
    // One result for the misuse and one for the guard fault.
    EXPECT_EQ(log.results(), 2u);
    std::ostringstream out;
    log.write(out);
    const std::string sarif = out.str();
    EXPECT_THAT(sarif, HasSubstr("\"version\": \"2.1.0\""));
    EXPECT_EQ(occurrences(sarif, "\"ruleId\": "), 2u);
    EXPECT_THAT(sarif, HasSubstr("\"ruleId\": \"double-free\""));
    EXPECT_THAT(sarif, HasSubstr("\"ruleId\": \"overrun\""));
    EXPECT_THAT(sarif, HasSubstr("\"text\": \"Suite.Test: double free: "));
    EXPECT_THAT(sarif, HasSubstr("\"startLine\": " + std::to_string(faulty_double_free_line)));
    EXPECT_THAT(sarif, HasSubstr("\"text\": \"first freed at\""));
    EXPECT_THAT(sarif, HasSubstr("\"text\": \"found by the call at\""));
    // The plug-in's file is under the root: relative, on SRCROOT.
    EXPECT_THAT(sarif, HasSubstr("\"uri\": \"faulty_plugin.c\",\n"));
    EXPECT_THAT(sarif, HasSubstr("\"uriBaseId\": \"SRCROOT\""));
    // The other half of the check above: a uri directly followed by a new line would be the last
    // member of its object, with no uriBaseId after it.
    EXPECT_THAT(sarif, Not(HasSubstr("faulty_plugin.c\"\n")));
    EXPECT_THAT(sarif, HasSubstr("\"uri\": \"file://" + testsDirectory() + "/\"\n"));
    // Every rule is there, each once, with its meaning.
    EXPECT_EQ(occurrences(sarif, "\"id\": \"leak\""), 1u);
    // Neither this fault nor a leak took place here, so the rules are listed whether or not a
    // result uses them.
    EXPECT_EQ(occurrences(sarif, "\"id\": \"host-wrote-slot-on-failure\""), 1u);
}

TEST_F(ReportFormatsOfAFaultyPluginTest, SarifNamesFilesOutsideTheRootByAbsoluteUri) {
    // Without a file name in the record there would be no path to write as a URI, and the checks
    // below would mean nothing.
    const std::string file = siteFrames(host.report().misuseDetails.front().call).front().file;
    ASSERT_FALSE(file.empty());
    // No root, a root elsewhere, and one that is a prefix of the file's path only as text:
    // "/t/faulty" begins "/t/faulty_plugin.c" but is not a directory above it.
    for (const std::string &root :
         {std::string(), std::string("/no/such/root"), testsDirectory() + "/faulty"}) {
        SarifLog log(root);
        log.add(host.report());
        std::ostringstream out;
        log.write(out);
        EXPECT_THAT(out.str(), HasSubstr("\"uri\": \"file://")) << root;
        EXPECT_THAT(out.str(), Not(HasSubstr("\"uriBaseId\""))) << root;
        // A root that was given is still defined once in the log, though no location refers to it.
        // An empty root defines nothing.
        EXPECT_EQ(occurrences(out.str(), "SRCROOT"), root.empty() ? 0u : 1u) << root;
    }
}

TEST(ReportFormatsOfACheckedTableTest, CarryTheHostFaultsItCounted) {
    ReferenceHost host;
    host.setUncleanEndHandler([](const Report &) {});
    // A copy of the table, so replacing one entry leaves the host's own table as it was.
    BasicFuncs lying = host.table();
    // A host whose acquisition succeeds and leaves the slot empty.
    lying.AcquireSuite = [](void *, const char *, int32_t, int32_t, void **) -> ErrorCode {
        return 0;
    };
    CheckedTable checked(lying);
    checked.setUncleanEndHandler([](const CheckedReport &) {});
    SetUpBasicFuncs(&checked.table());
    // Starts null, so a call that reports success and writes nothing leaves it null.
    void *suite = nullptr;
    (void)QorBasicAcquireSuite("Widget Suite", 1, &suite);
    const CheckedReport report = checked.report();
    ASSERT_EQ(report.hostFaults[qorbasic::host::HostFaultKind::EmptyResultSlot], 1u);
    std::ostringstream json;
    writeJson(json, report);
    EXPECT_THAT(json.str(), HasSubstr("\"report\": \"checked table\""));
    EXPECT_THAT(json.str(), HasSubstr("\"id\": \"host-empty-result-slot\""));
    EXPECT_THAT(json.str(), HasSubstr("\"host-empty-result-slot\": 1"));
    SarifLog log;
    log.add(report);
    std::ostringstream sarif;
    log.write(sarif);
    EXPECT_THAT(sarif.str(), HasSubstr("\"ruleId\": \"host-empty-result-slot\""));
    // Locals end in reverse order, so `checked` goes before `host`. The plug-in layer is pointed
    // away from its table while both still live.
    SetUpBasicFuncs(&host.table());
}

}  // namespace
