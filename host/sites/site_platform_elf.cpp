// SPDX-License-Identifier: MIT
// The depot's platform parts for ELF systems with the GNU C library.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>
#include <unwind.h>

#include <climits>
#include <cstring>

#include "site_platform.h"

namespace qorbasic {
namespace host {
namespace {

// The running program's path, read once. Never destroyed: a report may be
// written by another static object's destructor (the checked library's, at
// the end of the process).
const std::string &programPath() {
    static const std::string *const path = [] {
        char buffer[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
        return new std::string(length > 0 ? std::string(buffer, static_cast<std::size_t>(length))
                                          : std::string());
    }();
    return *path;
}

bool isLibrary(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    return std::strncmp(name, "libqorbasic.so", std::strlen("libqorbasic.so")) == 0;
}

int noteLibraryCode(struct dl_phdr_info *module, std::size_t, void *found) {
    if (module->dlpi_name == nullptr || !isLibrary(module->dlpi_name)) {
        return 0;
    }
    auto *range = static_cast<CodeRange *>(found);
    for (ElfW(Half) i = 0; i < module->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = module->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            const std::uintptr_t start = module->dlpi_addr + segment.p_vaddr;
            const std::uintptr_t end = start + segment.p_memsz;
            *range = range->end == 0
                         ? CodeRange{start, end}
                         : CodeRange{std::min(range->start, start), std::max(range->end, end)};
        }
    }
    return 1;
}

// A walk of the stack under way, as _Unwind_Backtrace's argument.
struct Walk {
    FrameVisitor visit;
    void *context;
    unsigned left;
};

_Unwind_Reason_Code stepOnce(struct _Unwind_Context *frame, void *argument) {
    auto *walk = static_cast<Walk *>(argument);
    const _Unwind_Ptr address = _Unwind_GetIP(frame);
    if (address == 0 || walk->left == 0) {
        return _URC_END_OF_STACK;
    }
    --walk->left;
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return walk->visit(reinterpret_cast<void *>(address), walk->context) ? _URC_NO_REASON
                                                                         : _URC_END_OF_STACK;
}

}  // namespace

void walkStackWhile(unsigned most, FrameVisitor visit, void *context) noexcept {
    Walk walk{visit, context, most};
    _Unwind_Backtrace(stepOnce, &walk);
}

unsigned walkStack(void **frames, unsigned most) noexcept {
    const int found = backtrace(frames, static_cast<int>(most));
    return found > 0 ? static_cast<unsigned>(found) : 0;
}

ModuleInfo describeModule(std::uintptr_t address) {
    Dl_info info{};
    struct link_map *module = nullptr;
    // A frame's return address is kept as an integer; the loader takes it as a pointer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (dladdr1(reinterpret_cast<void *>(address), &info, reinterpret_cast<void **>(&module),
                RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        return ModuleInfo{std::string(), 0};
    }
    const char *name = module->l_name;
    return ModuleInfo{name != nullptr && *name != '\0' ? std::string(name) : programPath(),
                      static_cast<std::uintptr_t>(module->l_addr)};
}

CodeRange findLibraryCode() {
    CodeRange range;
    dl_iterate_phdr(noteLibraryCode, &range);
    return range;
}

}  // namespace host
}  // namespace qorbasic
