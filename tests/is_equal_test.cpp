// SPDX-License-Identifier: MIT
// String equality: exact bytes, nulls answer 0, nothing read past a NUL.
// These tests never install a table: the comparison must not need one.
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include <cstring>
#include <string>

#include "loaded_library.h"

namespace {

// Runs QorBasicIsEqual, reached through the fixture's `api`, against three kinds of input: a table
// of short pairs, strings of 70000 bytes and more, and strings that end right before unreadable
// memory. The table is walked by a single loop that names the failing row. GuardedPages owns the
// two mappings for the memory test, which has to confirm ready() before it places any text. Each
// placement overwrites the one before it in the same page, so a returned pointer is good until
// that page is used again.
struct EqualityCase {
    const char *what;
    const char *a;  // copied into a buffer of its own; null stays null
    const char *b;
    int expected;
};

// Null and empty are separate inputs: null against "" answers 0, and so does null against null,
// although those two pointers are equal. In the last row the second bytes are 0x80 and 0x7f, so a
// comparison that drops the top bit has no excuse to pass the pair above and still fail here.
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

class IsEqualTest : public LoadedLibraryTest {};

TEST_F(IsEqualTest, ComparesExactBytesInSeparateBuffers) {
    for (const EqualityCase &c : equalityCases) {
        // A std::string cannot be built from a null pointer, so null turns into "" here and the
        // call below tests c.a and c.b again to pass the null on. The two string objects also give
        // the "equal" row different addresses, so comparing pointers alone would fail it.
        std::string a = c.a != nullptr ? c.a : "";
        std::string b = c.b != nullptr ? c.b : "";
        EXPECT_EQ(api.QorBasicIsEqual(c.a != nullptr ? a.c_str() : nullptr,
                                      c.b != nullptr ? b.c_str() : nullptr),
                  c.expected)
            << c.what;
    }
}

TEST_F(IsEqualTest, ASamePointerIsEqualToItself) {
    const std::string text(100000, 'q');
    EXPECT_EQ(api.QorBasicIsEqual(text.c_str(), text.c_str()), 1);
    EXPECT_EQ(api.QorBasicIsEqual("", ""), 1);
}

TEST_F(IsEqualTest, LongStringsHaveNoLengthLimit) {
    std::string a(70000, 'z');
    std::string b = a;
    EXPECT_EQ(api.QorBasicIsEqual(a.c_str(), b.c_str()), 1);
    // The difference sits in the last of 70000 bytes, so a comparison that stops early answers 1.
    // Dropping that byte then leaves `b` a proper prefix of 69999 bytes, whose NUL meets a 'z' in
    // `a`.
    b.back() = 'y';
    EXPECT_EQ(api.QorBasicIsEqual(a.c_str(), b.c_str()), 0);
    b.pop_back();
    EXPECT_EQ(api.QorBasicIsEqual(a.c_str(), b.c_str()), 0);
}

// Two readable pages each followed by an unreadable one: a string placed to
// end at the end of its readable page crashes any comparison that reads past
// its NUL.
class GuardedPages {
public:
    // A mapping that fails leaves null in its element of base_; the constructor reports nothing
    // itself, and ready() is where the failure shows.
    GuardedPages() {
        page_ = pageSize();
        for (char *&base : base_) {
            base = mapGuarded(page_);
        }
    }
    // One mapping can succeed while the other fails, so each base is tested before it is released.
    ~GuardedPages() {
        for (char *base : base_) {
            if (base != nullptr) {
                unmap(base, page_);
            }
        }
    }
    // A copy would hold the same base addresses, and both destructors would then unmap them.
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    bool ready() const { return base_[0] != nullptr && base_[1] != nullptr; }

    // Places `text` in page `which` so that its NUL is the page's last byte.
    const char *placeAtEnd(int which, const std::string &text) {
        // With a page of 4096 bytes and "abc", start is base + 4096 - 3 - 1 = base + 4092, and the
        // NUL lands at offset 4095. The text must be shorter than a page, or start falls before
        // the mapping.
        char *start = base_[which] + page_ - text.size() - 1;
        std::memcpy(start, text.c_str(), text.size() + 1);
        return start;
    }

private:
#if defined(_WIN32)
    static size_t pageSize() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static char *mapGuarded(size_t page) {
        auto *base = static_cast<char *>(
            VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // VirtualProtect fails when it is given no place to store the previous protection, so
        // `old` is needed although nothing reads it.
        DWORD old = 0;
        if (base != nullptr && !VirtualProtect(base + page, page, PAGE_NOACCESS, &old)) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
        return base;
    }
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, which is why the page size
    // goes unused here.
    static void unmap(char *base, size_t) {
        VirtualFree(base, 0, MEM_RELEASE);
    }
#else
    static size_t pageSize() {
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }
    static char *mapGuarded(size_t page) {
        void *p =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap signals failure with MAP_FAILED, which is not null; it is turned into the null that
        // ready() and the destructor test for.
        if (p == MAP_FAILED) {
            return nullptr;
        }
        auto *base = static_cast<char *>(p);
        if (mprotect(base + page, page, PROT_NONE) != 0) {
            munmap(base, 2 * page);
            return nullptr;
        }
        return base;
    }
    // munmap needs the full length, so the unreadable page is counted too.
    static void unmap(char *base, size_t page) {
        munmap(base, 2 * page);
    }
#endif

    size_t page_ = 0;
    char *base_[2] = {nullptr, nullptr};
};

TEST_F(IsEqualTest, ReadsNothingPastEitherTerminatingNul) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ready());
    for (size_t length = 0; length <= 80; ++length) {
        const std::string text(length, 'm');
        // For length 20 and shorter 3, `a` starts 21 bytes before its guard page and `b` 18 bytes
        // before its own. Since each byte is 'm', the strings first differ where the NUL of `b`
        // meets an 'm' in `a`. The bound by length keeps substr within the text.
        for (size_t shorter = 0; shorter <= 17 && shorter <= length; ++shorter) {
            // Both strings end at a guard page; their starts differ in
            // alignment by `shorter` bytes.
            const char *a = pages.placeAtEnd(0, text);
            const char *b = pages.placeAtEnd(1, text.substr(shorter));
            EXPECT_EQ(api.QorBasicIsEqual(a, b), shorter == 0 ? 1 : 0) << length << "/" << shorter;
            // Swapping the arguments lets the shorter string's NUL turn up on either side.
            EXPECT_EQ(api.QorBasicIsEqual(b, a), shorter == 0 ? 1 : 0) << length << "/" << shorter;
        }
        // An empty string has no last byte to change, and calling back() on it is undefined.
        if (length > 0) {
            std::string last = text;
            last.back() = 'n';
            EXPECT_EQ(api.QorBasicIsEqual(pages.placeAtEnd(0, text), pages.placeAtEnd(1, last)), 0)
                << length;
        }
    }
}

}  // namespace
