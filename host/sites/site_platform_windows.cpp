// SPDX-License-Identifier: MIT
// The depot's platform parts for Windows.
#include <windows.h>

#include "site_platform.h"

namespace qorbasic {
namespace host {
namespace {

// The span of the image loaded at `module`, from its PE headers.
CodeRange imageOf(HMODULE module) {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // The DOS header at the base holds the offset of the NT headers, whose SizeOfImage spans data
    // as well as code.
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return CodeRange{base, base + nt->OptionalHeader.SizeOfImage};
}

}  // namespace

unsigned walkStack(void **frames, unsigned most) noexcept {
    return RtlCaptureStackBackTrace(0, most, frames, nullptr);
}

void walkStackWhile(unsigned most, FrameVisitor visit, void *context) noexcept {
    void *frames[64];
    // The capture is complete before the first visit; a `most` of 100 still gives at most 64
    // addresses.
    const unsigned count = walkStack(frames, most < 64 ? most : 64);
    for (unsigned i = 0; i < count && visit(frames[i], context); ++i) {
    }
}

ModuleInfo describeModule(std::uintptr_t address) {
    HMODULE module = nullptr;
    // The flags make the call take an address inside the module instead of a name, and leave no
    // reference to release.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(address), &module)) {
        return ModuleInfo{std::string(), 0};
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // The explicit length gives an empty path when the lookup returned 0; the module's base serves
    // as the bias.
    return ModuleInfo{std::string(path, length), reinterpret_cast<std::uintptr_t>(module)};
}

CodeRange findLibraryCode() {
    const HMODULE library = GetModuleHandleA("qorbasic.dll");
    // An empty range contains no address, since no unsigned difference is below 0.
    return library != nullptr ? imageOf(library) : CodeRange{};
}

}  // namespace host
}  // namespace qorbasic
