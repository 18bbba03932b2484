// SPDX-License-Identifier: MIT
#include "block_marks.h"

// The tools' own headers, where this platform has them. AddressSanitizer's
// functions are made weak references: the program's sanitizer runtime
// defines them when it is there, and they are null when it is not.
#if defined(__has_include) && !defined(_WIN32)
#  if __has_include(<sanitizer/asan_interface.h>)
#    include <sanitizer/asan_interface.h>
#    define QORBASIC_MARKS_ASAN 1
#    pragma weak __asan_poison_memory_region
#    pragma weak __asan_unpoison_memory_region
#  endif
#  if __has_include(<valgrind/memcheck.h>)
#    include <valgrind/memcheck.h>
#    define QORBASIC_MARKS_VALGRIND 1
#  endif
#endif

namespace qorbasic {
namespace host {
namespace marks {
namespace {

#ifdef QORBASIC_MARKS_ASAN
bool asanThere() noexcept {
    return &__asan_poison_memory_region != nullptr && &__asan_unpoison_memory_region != nullptr;
}
void asanPoison(const void *bytes, std::size_t size) noexcept {
    __asan_poison_memory_region(bytes, size);
}
void asanUnpoison(const void *bytes, std::size_t size) noexcept {
    __asan_unpoison_memory_region(bytes, size);
}
#else
bool asanThere() noexcept {
    return false;
}
void asanPoison(const void *, std::size_t) noexcept {}
void asanUnpoison(const void *, std::size_t) noexcept {}
#endif

#ifdef QORBASIC_MARKS_VALGRIND
bool valgrindThere() noexcept {
    return RUNNING_ON_VALGRIND != 0;
}
#else
bool valgrindThere() noexcept {
    return false;
}
#endif

struct Tools {
    bool asan;
    bool valgrind;
    bool any;
};

// Found at the first call, whenever that is (a static constructor's
// allocation included): neither tool comes or goes while the program runs.
const Tools &tools() noexcept {
    static const Tools found = [] {
        const bool asan = asanThere();
        const bool valgrind = valgrindThere();
        return Tools{asan, valgrind, asan || valgrind};
    }();
    return found;
}

}  // namespace

bool leaksLeftToTool() noexcept {
    return tools().valgrind;
}

namespace {

// Tells AddressSanitizer to poison or unpoison the `size` bytes at `bytes`
// and memcheck what `request` says, where each tool is there.
template <typename Request>
void tell(const void *bytes, std::size_t size, bool poison, Request request) noexcept {
    const Tools &tool = tools();
    if (!tool.any) {
        return;
    }
    if (tool.asan) {
        (poison ? asanPoison : asanUnpoison)(bytes, size);
    }
    if (tool.valgrind) {
        request();
    }
}

}  // namespace

// A memcheck client request, where this platform has them.
#ifdef QORBASIC_MARKS_VALGRIND
#  define QORBASIC_MEMCHECK(request) [&]() noexcept { request; }
#else
#  define QORBASIC_MEMCHECK(request) []() noexcept {}
#endif

void handOut(const void *block, std::size_t size, [[maybe_unused]] std::size_t guard) noexcept {
    tell(block, size, false, QORBASIC_MEMCHECK(VALGRIND_MALLOCLIKE_BLOCK(block, size, guard, 1)));
}

void takeBack(const void *block, std::size_t size, [[maybe_unused]] std::size_t guard) noexcept {
    tell(block, size, true, QORBASIC_MEMCHECK(VALGRIND_FREELIKE_BLOCK(block, guard)));
}

void forbid(const void *bytes, std::size_t size) noexcept {
    tell(bytes, size, true, QORBASIC_MEMCHECK((void)VALGRIND_MAKE_MEM_NOACCESS(bytes, size)));
}

void allow(const void *bytes, std::size_t size) noexcept {
    tell(bytes, size, false, QORBASIC_MEMCHECK((void)VALGRIND_MAKE_MEM_DEFINED(bytes, size)));
}

}  // namespace marks
}  // namespace host
}  // namespace qorbasic
