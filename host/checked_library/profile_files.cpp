// SPDX-License-Identifier: MIT
#include "profile_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qorbasic {
namespace checked {

// Turns one table's profile into files on disk. It derives the page's path from the table's
// number, lets host::profileFiles produce the contents, writes the files one after another, then
// says on the sink how it went.
void writeProfile(const host::Profile &profile, const std::string &path, unsigned table,
                  const ReportSink &sink) {
    std::string page = path;
    // The first table keeps the path exactly as given. For table 2, both "out.html" and plain
    // "out" become "out.2.html".
    if (table > 1) {
        const std::string html = ".html";
        const bool named = page.size() > html.size() &&
                           page.compare(page.size() - html.size(), html.size(), html) == 0;
        page = (named ? page.substr(0, page.size() - html.size()) : page) + "." +
               std::to_string(table) + html;
    }
    const std::size_t slash = page.find_last_of("/\\");
    const std::vector<host::ProfileFile> files = host::profileFiles(
        profile, page,
        "memory profile: " + page.substr(slash == std::string::npos ? 0 : slash + 1));
    // The predicate does the writing, so the search stops at the first file that fails, and those
    // before it stay on disk.
    const auto unwritten = std::find_if(
        files.begin(), files.end(),
        [](const host::ProfileFile &file) { return !writeWholeFile(file.path, file.text); });
    // errno still holds the failed write's reason, because writeWholeFile restores it after
    // closing and nothing is written after a failure.
    if (unwritten != files.end()) {
        sink.write(messagePrefix() + "cannot write the profile file " + unwritten->path + " (" +
                   std::strerror(errno) + ")\n");
        return;
    }
    // The first folded stacks are the peak's: their path less ".peak.folded"
    // is what all of them share.
    const std::string &peak = files[1].path;
    const std::string stem = peak.substr(0, peak.size() - std::strlen(".peak.folded"));
    sink.write(messagePrefix() + "the profile of the blocks is in " + page +
               ", its folded stacks in " + stem + ".{peak,allocated,live}.folded\n");
}

}  // namespace checked
}  // namespace qorbasic
