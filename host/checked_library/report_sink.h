// SPDX-License-Identifier: MIT
// Where the checked library's reports go: standard error, or a file they
// are appended to.
#ifndef QORBASIC_CHECKED_REPORT_SINK_H
#define QORBASIC_CHECKED_REPORT_SINK_H

#include <string>

namespace qorbasic {
namespace checked {

// "qorbasic-checked[PID]: ", which starts each of the checked library's
// messages and reports.
std::string messagePrefix();

// Flushes the C library's streams and ends the process with `status` at
// once: no more destructors or exit handlers run. Where the process is
// already ending, as in a destructor run by exit, it is what ends it.
[[noreturn]] void endProcessWith(int status);
// Writes `text` as the whole of the file at `path`: created with mode 0644
// if missing, emptied first if not, never through a symbolic link.
// Returns false, with errno saying why, if it could not be written whole.
bool writeWholeFile(const std::string &path, const std::string &text);

class ReportSink {
public:
    // An empty path: standard error.
    // Otherwise the file at `path`, opened once, here, to append: created
    //   with mode 0644 if missing, never through a symbolic link, and not
    //   inherited by the programs the process runs.
    // A file that cannot be opened: standard error, with one line there
    //   saying so.
    explicit ReportSink(const std::string &path);
    // Closes the file.
    ~ReportSink();
    ReportSink(const ReportSink &) = delete;
    ReportSink &operator=(const ReportSink &) = delete;

    // Appends `text` whole, in one write where the system takes it whole,
    // so that processes sharing the file do not interleave their reports.
    void write(const std::string &text) const;

private:
    int descriptor_;
};

}  // namespace checked
}  // namespace qorbasic

#endif
