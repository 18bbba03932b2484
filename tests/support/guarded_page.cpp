// SPDX-License-Identifier: MIT
#include "guarded_page.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include <cstring>

namespace {

#if defined(_WIN32)
// Maps two adjacent pages and takes all access from the second, so that text ending on the first
// page's last byte has forbidden memory right behind it. Windows and POSIX helpers with the same
// signatures hide the system calls from the class methods. A null base_ marks a failed setup, so
// ready() must hold before text is placed.
std::size_t pageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
char *mapReadWrite(std::size_t bytes) {
    return static_cast<char *>(
        VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
bool protectNone(char *start, std::size_t bytes) {
    DWORD old = 0;
    return VirtualProtect(start, bytes, PAGE_NOACCESS, &old) != 0;
}
void unmap(char *base, std::size_t) {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(base, 0, MEM_RELEASE);
}
#else
std::size_t pageSize() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
char *mapReadWrite(std::size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}
bool protectNone(char *start, std::size_t bytes) {
    return mprotect(start, bytes, PROT_NONE) == 0;
}
void unmap(char *base, std::size_t bytes) {
    munmap(base, bytes);
}
#endif

}  // namespace

GuardedPage::GuardedPage() : size_(pageSize()) {
    char *base = mapReadWrite(2 * size_);
    if (base != nullptr && !protectNone(base + size_, size_)) {
        unmap(base, 2 * size_);
        base = nullptr;
    }
    base_ = base;
}

GuardedPage::~GuardedPage() {
    if (base_ != nullptr) {
        unmap(base_, 2 * size_);
    }
}

const char *GuardedPage::placeAtEnd(const std::string &text) {
    // One byte is kept for the NUL. With 4096-byte pages, "abc" starts at offset 4092 and its NUL
    // lands on 4095; a 5000-byte text is cut to 4095 and starts at offset 0.
    const std::size_t length = text.size() < size_ ? text.size() : size_ - 1;
    char *start = base_ + size_ - length - 1;
    std::memcpy(start, text.data(), length);
    start[length] = '\0';
    return start;
}

bool GuardedPage::makeInaccessible() {
    return protectNone(base_, size_);
}
