// SPDX-License-Identifier: MIT
// The list of fault kinds against the testing page's table of kinds and
// codes, and against the codes' letters: a row of one without the other, or
// a meaning, code or ID that differs, fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"
#include "qorbasic_host_codes.h"
#include "qorbasic_host_testing.hpp"

namespace {

using qorbasic::host::faultCode;
using qorbasic::host::faultId;
using qorbasic::host::faultLabel;
using qorbasic::host::faultMeaning;
using qorbasic::host::HostFaultKind;
using qorbasic::host::kHostFaultKindCount;
using qorbasic::host::kLeakKindCount;
using qorbasic::host::kMisuseKindCount;
using qorbasic::host::LeakKind;
using qorbasic::host::MisuseKind;

// A row as the page's table shows it: "| `ID` | `CODE` `'LETTERS'` | MEANING |".
struct Row {
    std::string id;
    std::string code;
    std::string letters;
    std::string meaning;
    // ElementsAreArray compares rows with this operator, so a difference in any one of the four
    // texts fails the page test.
    bool operator==(const Row &other) const {
        return id == other.id && code == other.code && letters == other.letters &&
               meaning == other.meaning;
    }
};

// GoogleTest finds this operator beside Row and prints a mismatched row with it, as text rather
// than as raw bytes.
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << '{' << row.id << " | " << row.code << " '" << row.letters << "' | " << row.meaning
               << '}';
}

// The list's rows, in its order, as the page shows them.
std::vector<Row> listRows() {
    std::vector<Row> rows;
    const auto kind = [&rows](const char *id, const char *code, const char *letters,
                              const char *meaning) {
        // A code spelled "0" means the kind has none. It is stored as an empty text because
        // pageRows leaves the code empty when the page's cell shows no code.
        rows.push_back(Row{id, std::string(code) == "0" ? std::string() : code, letters, meaning});
    };
// #code gives the code's name as text, which is what the page prints. The tests further down pass
// the same argument unquoted to get its value.
#define QORBASIC_FAULT_KIND(id, name, code, letters, label, meaning) \
  kind(id, #code, letters, meaning);
// These codes belong to no kind, so their ID is empty and has to match an empty first cell on the
// page.
#define QORBASIC_OTHER_CODE(code, letters, meaning) kind("", #code, letters, meaning);
#include "qorbasic_fault_kinds.def"
    return rows;
}

// "`text`" without its backquotes, and "'text'" without its quotes.
std::string unquoted(std::string cell, char quote) {
    // Both ends must carry the quote and be two separate characters, so a lone quote or an
    // unquoted cell comes back unchanged.
    if (cell.size() >= 2 && cell.front() == quote && cell.back() == quote) {
        return cell.substr(1, cell.size() - 2);
    }
    return cell;
}

std::string trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    // A text that is empty or all spaces ends here; going on would pass npos to substr as the
    // start, which throws.
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of the page's table whose header is "| ID | code | meaning |".
std::vector<Row> pageRows(const std::string &path) {
    std::ifstream page(path);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. With an
    // unreadable page the loop does not run and the rows stay empty.
    EXPECT_TRUE(page) << "cannot read " << path;
    std::vector<Row> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(page, line)) {
        if (line == "| ID | code | meaning |") {
            inTable = true;
            // This line starts with a bar too, so it would be taken for a row if it were not
            // skipped.
            std::getline(page, line);  // the line under the header
            continue;
        }
        if (!inTable) {
            continue;
        }
        // The first line that does not start with a bar ends the table, so later tables on the
        // page are not read.
        if (line.empty() || line[0] != '|') {
            break;
        }
        std::vector<std::string> cells;
        // The leading bar is dropped so that no empty cell comes first. The closing bar adds none
        // either: "| a | b | c |" gives exactly three cells.
        std::istringstream split(line.substr(1));
        std::string cell;
        while (std::getline(split, cell, '|')) {
            cells.push_back(trimmed(cell));
        }
        EXPECT_EQ(cells.size(), 3u) << line;
        // The check above does not stop the function, so the size is forced to three to keep the
        // indexes below in range.
        cells.resize(3);
        Row row{unquoted(cells[0], '`'), "", "", cells[2]};
        // The first space parts the code from its letters: "`CODE` `'ABCD'`" gives CODE, then ABCD
        // once the backquotes and the inner quotes are off. Without a space both stay empty.
        const std::size_t space = cells[1].find(' ');
        if (space != std::string::npos) {
            row.code = unquoted(cells[1].substr(0, space), '`');
            row.letters = unquoted(unquoted(cells[1].substr(space + 1), '`'), '\'');
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(FaultKindsTest, TheTestingPageShowsEveryKindAndCodeOfTheList) {
    const std::vector<Row> listed = listRows();
    // Strictly greater, because the list also holds codes without a kind. This also keeps an empty
    // list from matching an empty page.
    ASSERT_GT(listed.size(), kLeakKindCount + kMisuseKindCount + kHostFaultKindCount);
    EXPECT_THAT(pageRows(QORBASIC_TESTING_PAGE), ::testing::ElementsAreArray(listed));
}

// A code's value read from its four letters, most significant byte first.
ErrorCode valueOf(const char *letters) {
    std::uint32_t value = 0;
    // Each step moves the value up one byte and puts the next letter below it, so "ABCD" gives
    // 0x41424344. The cast to unsigned char keeps a letter above 127 from setting the higher bits
    // through its sign.
    for (int i = 0; i < 4 && letters[i] != '\0'; ++i) {
        value = value << 8 | static_cast<unsigned char>(letters[i]);
    }
    return static_cast<ErrorCode>(value);
}

TEST(FaultKindsTest, EachCodeIsItsLettersAndMeansWhatItsRowSays) {
    const auto check = [](ErrorCode code, const char *letters, const char *meaning) {
        // A kind without a code must have no letters either, and there is no code whose meaning
        // could be looked up.
        if (code == 0) {
            EXPECT_STREQ(letters, "") << meaning;
            return;
        }
        // valueOf reads no more than four letters, so a fifth would go unnoticed without this
        // check.
        EXPECT_EQ(std::string(letters).size(), 4u) << letters;
        EXPECT_EQ(code, valueOf(letters)) << letters;
        EXPECT_STREQ(qorbasic::host::testing::meaningOf(code), meaning) << letters;
    };
#define QORBASIC_FAULT_KIND(id, name, code, letters, label, meaning) check(code, letters, meaning);
#define QORBASIC_OTHER_CODE(code, letters, meaning) check(code, letters, meaning);
#include "qorbasic_fault_kinds.def"
}

TEST(FaultKindsTest, IdsAreDistinctAndWrittenInLowerCaseWithHyphens) {
    std::set<std::string> seen;
    const auto check = [&seen](const char *id, const char *label) {
        const std::string text = id;
        EXPECT_TRUE(seen.insert(text).second) << "two kinds are " << text;
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << text;
        // An empty ID passes the letter check above, so it is refused here, and it is tested first
        // because front() and back() need a character.
        EXPECT_FALSE(text.empty() || text.front() == '-' || text.back() == '-') << text;
        EXPECT_STRNE(label, "") << text;
    };
#define QORBASIC_FAULT_KIND(id, name, code, letters, label, meaning) check(id, label);
#include "qorbasic_fault_kinds.def"
    // A repeated ID is held once in the set, so it makes this count fall short as well.
    EXPECT_EQ(seen.size(), kLeakKindCount + kMisuseKindCount + kHostFaultKindCount);
}

TEST(FaultKindsTest, EachKindReadsTheRowOfItsName) {
    std::size_t kinds = 0;
    // The kind is auto because the three enums are separate types, and each call must reach the
    // functions for its own type.
    const auto check = [&kinds](auto kind, std::size_t index, const char *id, const char *label,
                                const char *meaning) {
        EXPECT_EQ(static_cast<std::size_t>(kind), index) << id;
        EXPECT_STREQ(faultId(kind), id);
        EXPECT_STREQ(faultLabel(kind), label) << id;
        EXPECT_STREQ(faultMeaning(kind), meaning) << id;
        ++kinds;
    };
    // One counter for each enum, raised after use: the first row of an enum must have value 0, the
    // next 1. Moving a row without its enumerator therefore fails.
    std::size_t leak = 0;
    std::size_t misuse = 0;
    std::size_t host = 0;
#define QORBASIC_LEAK_KIND(id, name, code, letters, label, meaning) \
  check(LeakKind::name, leak++, id, label, meaning);
#define QORBASIC_MISUSE_KIND(id, name, code, letters, label, meaning) \
  check(MisuseKind::name, misuse++, id, label, meaning);              \
  EXPECT_EQ(faultCode(MisuseKind::name), code) << id;
#define QORBASIC_HOST_FAULT_KIND(id, name, code, letters, label, meaning) \
  check(HostFaultKind::name, host++, id, label, meaning);
#include "qorbasic_fault_kinds.def"
    // The counters now hold the number of rows read, so a count constant that does not follow the
    // list fails here.
    EXPECT_EQ(leak, kLeakKindCount);
    EXPECT_EQ(misuse, kMisuseKindCount);
    EXPECT_EQ(host, kHostFaultKindCount);
    EXPECT_EQ(kinds, leak + misuse + host);
}

// The former names go on compiling, as what replaced them, for a release.
#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
TEST(FaultKindsTest, TheFormerNamesStandForTheNewOnes) {
    EXPECT_EQ(kHostWrongHeapError, kHostWrongFamilyError);
    EXPECT_EQ(MisuseKind::WrongHeap, MisuseKind::WrongFamily);
    qorbasic::host::ReferenceHost host;
    // The misuses below are made on purpose, so the handler ignores the report it is given.
    host.setUncleanEndHandler([](const qorbasic::host::Report &) {});
    SetUpBasicFuncs(&host.table());
    void *block = nullptr;
    ASSERT_EQ(QorSubAllocateBlock(8, &block), 0);
    // The refused free leaves the block allocated, which is why the free by its own family on the
    // next line still succeeds.
    EXPECT_EQ(QorBasicFreeBlock(block), kHostWrongFamilyError);
    EXPECT_EQ(QorSubFreeBlock(block), 0);
    EXPECT_EQ(QorSubFreeBlock(block), kHostFreedBlockError);
    // Repeated to show that a freed block is still known as freed and each further try is counted:
    // freedBlock reaches 2 and unknownBlock stays 0.
    EXPECT_EQ(QorSubFreeBlock(block), kHostFreedBlockError);
    // The next Sub request is the one that fails, although one has already succeeded on this host.
    host.failRequest(1, qorbasic::host::Families::Sub);
    EXPECT_NE(QorSubAllocateBlock(8, &block), 0);
    const qorbasic::host::Report report = host.report();
    EXPECT_EQ(report.misuse.wrongHeap, 1u);
    EXPECT_EQ(report.misuse.freedBlock, 2u);
    EXPECT_EQ(report.misuse.unknownBlock, 0u);
    EXPECT_EQ(report.sub.failedRequests, 1u);
    EXPECT_EQ(report.sub.failedAllocations, 0u) << "a failure on purpose is no lack of memory";
    // The one block freed above is still held back with its 8 bytes; the request that failed adds
    // nothing.
    EXPECT_EQ(report.sub.heldBackBlocks, 1u);
    EXPECT_EQ(report.sub.heldBackBytes, 8u);
    const qorbasic::host::Report copied = report;
    EXPECT_EQ(copied.misuse.freedBlock, 2u);
}

#if defined(__GNUC__) || defined(__clang__)
#  pragma GCC diagnostic pop
#endif

}  // namespace
