// SPDX-License-Identifier: MIT
#include "profile_files.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

namespace qorbasic {
namespace checked {
namespace {

// `path` without a final ".html", which every file of the profile shares.
std::string stemOf(const std::string &path) {
    const std::string html = ".html";
    const bool named = path.size() > html.size() &&
                       path.compare(path.size() - html.size(), html.size(), html) == 0;
    return named ? path.substr(0, path.size() - html.size()) : path;
}

}  // namespace

void writeProfile(const host::Profile &profile, const std::string &path, unsigned table,
                  const ReportSink &sink) {
    std::string stem = stemOf(path);
    std::string page = path;
    if (table > 1) {
        stem += "." + std::to_string(table);
        page = stem + ".html";
    }
    std::ostringstream text;
    const std::size_t slash = page.find_last_of("/\\");
    host::writeProfilePage(
        text, profile,
        "memory profile: " + page.substr(slash == std::string::npos ? 0 : slash + 1));
    std::pair<std::string, std::string> files[] = {{page, text.str()},
                                                   {stem + ".peak.folded", ""},
                                                   {stem + ".allocated.folded", ""},
                                                   {stem + ".live.folded", ""}};
    const host::ProfileView views[] = {host::ProfileView::Peak, host::ProfileView::Allocated,
                                       host::ProfileView::Live};
    for (std::size_t i = 0; i < 3; ++i) {
        std::ostringstream folded;
        host::writeFoldedStacks(folded, profile, views[i]);
        files[i + 1].second = folded.str();
    }
    for (const auto &[name, content] : files) {
        if (!writeWholeFile(name, content)) {
            sink.write(messagePrefix() + "cannot write the profile file " + name + " (" +
                       std::strerror(errno) + ")\n");
            return;
        }
    }
    sink.write(messagePrefix() + "the profile of the blocks is in " + page +
               ", its folded stacks in " + stem + ".{peak,allocated,live}.folded\n");
}

}  // namespace checked
}  // namespace qorbasic
