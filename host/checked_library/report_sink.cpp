// SPDX-License-Identifier: MIT
// The checked library's report sink, over the system's file descriptors.
#include "report_sink.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#  include <io.h>
#  include <process.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace qorbasic {
namespace checked {
namespace {

// Carries text from the checked library to a file or standard error. Small wrappers give both
// platforms the same open, write and close calls, and writeAll repeats the write until a text is
// out. A ReportSink keeps one descriptor for its whole life, while writeWholeFile opens, fills and
// closes a file within one call. Failures travel through errno, so it is saved before any call
// that could change it.
constexpr int kStandardError = 2;

#if defined(_WIN32)
int openToAppend(const char *path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int openToReplace(const char *path) {
    // _O_BINARY keeps Windows from turning each "\n" into "\r\n", so the file holds exactly the
    // bytes of the text.
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}
long writeSome(int descriptor, const char *bytes, std::size_t count) {
    return _write(descriptor, bytes, static_cast<unsigned>(count));
}
void closeFile(int descriptor) {
    (void)_close(descriptor);
}
#else
int openToAppend(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
}
int openToReplace(const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}
long writeSome(int descriptor, const char *bytes, std::size_t count) {
    return static_cast<long>(::write(descriptor, bytes, count));
}
void closeFile(int descriptor) {
    (void)close(descriptor);
}
#endif

// Writes all of `text` to `descriptor`; false if a write failed.
bool writeAll(int descriptor, const std::string &text) {
    const char *next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const long written = writeSome(descriptor, next, left);
        // A signal arrived before any byte went out, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too: with no progress the loop would never end.
        if (written <= 0) {
            return false;
        }
        // A write may take only part: if 4096 of 10000 bytes went out, the next round starts at
        // byte 4096 with 5904 left.
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

bool writeWholeFile(const std::string &path, const std::string &text) {
    const int descriptor = openToReplace(path.c_str());
    if (descriptor < 0) {
        return false;
    }
    const bool written = writeAll(descriptor, text);
    // Closing may set errno itself, and callers read it to explain a failed write.
    const int why = errno;
    closeFile(descriptor);
    errno = why;
    return written;
}

std::string messagePrefix() {
#if defined(_WIN32)
    const int process = _getpid();
#else
    const int process = static_cast<int>(getpid());
#endif
    return "qorbasic-checked[" + std::to_string(process) + "]: ";
}

void endProcessWith(int status) {
    (void)std::fflush(nullptr);
#if defined(_WIN32)
    // exit's own path, in a DLL's detach, would not take a new status.
    (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    _exit(status);
}

ReportSink::ReportSink(const std::string &path) : descriptor_(kStandardError) {
    if (path.empty()) {
        return;
    }
    const int opened = openToAppend(path.c_str());
    if (opened >= 0) {
        descriptor_ = opened;
        return;
    }
    const int why = errno;
    // descriptor_ is standard error already, so write works here, before the constructor is done.
    write(messagePrefix() + "cannot open the report file " + path + " (" + std::strerror(why) +
          "): reporting to standard error\n");
}

ReportSink::~ReportSink() {
    // Standard error belongs to the process, so only a descriptor opened here is closed.
    if (descriptor_ != kStandardError) {
        closeFile(descriptor_);
    }
}

void ReportSink::write(const std::string &text) const {
    (void)writeAll(descriptor_, text);
}

}  // namespace checked
}  // namespace qorbasic
