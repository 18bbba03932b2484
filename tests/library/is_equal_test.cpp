// SPDX-License-Identifier: MIT
// String equality: exact bytes, nulls answer 0, nothing read past a NUL.
// These tests never install a table: the comparison must not need one.
#include <string>

#include "guarded_page.h"
#include "loaded_library_test.h"

namespace {

struct EqualityCase {
    const char *what;
    const char *a;  // copied into a buffer of its own; null stays null
    const char *b;
    int expected;
};

const EqualityCase equalityCases[] = {
    {"both null", nullptr, nullptr, 0},
    {"first null", nullptr, "", 0},
    {"second null", "abc", nullptr, 0},
    {"both empty", "", "", 1},
    {"equal", "Widget Suite", "Widget Suite", 1},
    {"letter case differs", "widget", "Widget", 0},
    {"only in the last letter's case", "widgeT", "widget", 0},
    {"proper prefix first", "Widget", "Widget Suite", 0},
    {"proper prefix second", "Widget Suite", "Widget", 0},
    {"empty against non-empty", "", "a", 0},
    {"non-empty against empty", "a", "", 0},
    {"first byte differs", "xbc", "abc", 0},
    {"last byte differs", "abcdefghijklmnopqrstuvwxyz0123456789",
     "abcdefghijklmnopqrstuvwxyz012345678X", 0},
    {"bytes above 127 equal", "\xff\x80", "\xff\x80", 1},
    {"bytes above 127 differ", "\xff\x80", "\xff\x7f", 0},
};

class LibraryIsEqualTest : public LoadedLibraryTest {};

TEST_F(LibraryIsEqualTest, ComparesExactBytesInSeparateBuffers) {
    for (const EqualityCase &c : equalityCases) {
        std::string a = c.a != nullptr ? c.a : "";
        std::string b = c.b != nullptr ? c.b : "";
        EXPECT_EQ(api.QorBasicIsEqual(c.a != nullptr ? a.c_str() : nullptr,
                                      c.b != nullptr ? b.c_str() : nullptr),
                  c.expected)
            << c.what;
    }
}

TEST_F(LibraryIsEqualTest, ASamePointerIsEqualToItself) {
    const std::string text(100000, 'q');
    EXPECT_EQ(api.QorBasicIsEqual(text.c_str(), text.c_str()), 1);
    EXPECT_EQ(api.QorBasicIsEqual("", ""), 1);
}

TEST_F(LibraryIsEqualTest, LongStringsHaveNoLengthLimit) {
    std::string a(70000, 'z');
    std::string b = a;
    EXPECT_EQ(api.QorBasicIsEqual(a.c_str(), b.c_str()), 1);
    b.back() = 'y';
    EXPECT_EQ(api.QorBasicIsEqual(a.c_str(), b.c_str()), 0);
    b.pop_back();
    EXPECT_EQ(api.QorBasicIsEqual(a.c_str(), b.c_str()), 0);
}

TEST_F(LibraryIsEqualTest, ReadsNothingPastEitherTerminatingNul) {
    // Each string ends at the end of a readable page that an unreadable one
    // follows: any comparison that reads past its NUL crashes.
    GuardedPage first;
    GuardedPage second;
    ASSERT_TRUE(first.ready() && second.ready());
    for (size_t length = 0; length <= 80; ++length) {
        const std::string text(length, 'm');
        for (size_t shorter = 0; shorter <= 17 && shorter <= length; ++shorter) {
            // Both strings end at a guard page; their starts differ in
            // alignment by `shorter` bytes.
            const char *a = first.placeAtEnd(text);
            const char *b = second.placeAtEnd(text.substr(shorter));
            EXPECT_EQ(api.QorBasicIsEqual(a, b), shorter == 0 ? 1 : 0) << length << "/" << shorter;
            EXPECT_EQ(api.QorBasicIsEqual(b, a), shorter == 0 ? 1 : 0) << length << "/" << shorter;
        }
        if (length > 0) {
            std::string last = text;
            last.back() = 'n';
            EXPECT_EQ(api.QorBasicIsEqual(first.placeAtEnd(text), second.placeAtEnd(last)), 0)
                << length;
        }
    }
}

}  // namespace
