// SPDX-License-Identifier: MIT
// Recorded call sites in source terms: each site's frames, symbolised once
// and kept; the frame a report blames, the innermost that is the user's
// code; and their readable form.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "call_site.h"
#include "site_symbols.h"

namespace qorbasic {
namespace host {
namespace {

bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// An absolute `path` with its "." and ".." steps taken, as a compiler's
// include path can name a header ("/usr/bin/../lib/gcc/..."); any other
// path as it is.
std::string withoutDotSteps(const std::string &path) {
    if (path.empty() || path[0] != '/' || path.find("/.") == std::string::npos) {
        return path;
    }
    std::vector<std::string> steps;
    for (std::size_t at = 1; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string step = path.substr(at, end - at);
        if (step == "..") {
            if (!steps.empty()) {
                steps.pop_back();
            }
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = end + 1;
    }
    std::string normal;
    for (const std::string &step : steps) {
        normal += '/' + step;
    }
    return normal.empty() ? "/" : normal;
}

// The public headers of QorBasic: the library's, the C++ layer's, the
// host's and the kit's.
const char *const kQorBasicHeaders[] = {
    "qorbasic.h",
    "qorbasic.hpp",
    "qorbasic_checked_table.hpp",
    "qorbasic_host.hpp",
    "qorbasic_host_codes.h",
    "qorbasic_host_profile.hpp",
    "qorbasic_host_testing.hpp",
    "qorbasic_report_formats.hpp",
};

// Where the headers of the system and of the compilers lie, the standard
// library's and Boost's as installed among them, and the sources of
// GoogleTest as Debian installs them.
const char *const kSystemPaths[] = {
    "/usr/include/", "/usr/local/include/", "/usr/lib/gcc/", "/usr/lib/llvm-", "/usr/src/",
};

// The names of the runtimes' modules: the C and C++ libraries, the
// compiler's support library, the dynamic loader, QorBasic's library,
// and the sanitizers' runtimes.
const char *const kRuntimeModules[] = {
    "libc.so",    "libm.so",     "libstdc++.so",   "libc++.so",    "libc++abi.so",
    "libgcc_s",   "ld-linux",    "libqorbasic.so", "qorbasic.dll", "libasan.so",
    "libtsan.so", "libubsan.so", "liblsan.so",
};

// Namespaces of code that is not the user's, for a frame whose module has
// no lines to tell by.
const char *const kForeignNamespaces[] = {"qorbasic::", "std::", "__gnu_cxx::", "boost::"};

// Whether `function`, as demangled, is a member of `space`: its name
// starts there, after a return type if any.
bool namedIn(const std::string &function, const char *space) {
    const std::size_t at = function.find(space);
    if (at == std::string::npos || at > function.find('(')) {
        return false;
    }
    return at == 0 || function[at - 1] == ' ' || function[at - 1] == '*' || function[at - 1] == '&';
}

// The path prefixes named not the user's, besides the rules above.
std::mutex notMineMutex;
std::vector<std::string> &notMine() {
    static auto *const prefixes = new std::vector<std::string>;
    return *prefixes;
}

bool namedNotMine(const SiteFrame &frame) {
    const std::lock_guard<std::mutex> lock(notMineMutex);
    return std::any_of(notMine().begin(), notMine().end(), [&frame](const std::string &prefix) {
        return (!frame.file.empty() && frame.file.compare(0, prefix.size(), prefix) == 0) ||
               frame.module.compare(0, prefix.size(), prefix) == 0;
    });
}

bool isUsersFrame(const SiteFrame &frame) {
    const char *module = baseName(frame.module);
    if (std::any_of(std::begin(kRuntimeModules), std::end(kRuntimeModules),
                    [module](const char *runtime) {
                        return std::strncmp(module, runtime, std::strlen(runtime)) == 0;
                    })) {
        return false;
    }
    if (!frame.file.empty()) {
        if (isQorBasicHeader(baseName(frame.file))) {
            return false;
        }
        const std::string normal = withoutDotSteps(frame.file);
        if (std::any_of(std::begin(kSystemPaths), std::end(kSystemPaths),
                        [&normal](const char *system) { return startsWith(normal, system); })) {
            return false;
        }
    } else if (std::any_of(
                   std::begin(kForeignNamespaces), std::end(kForeignNamespaces),
                   [&frame](const char *space) { return namedIn(frame.function, space); })) {
        return false;
    }
    return !namedNotMine(frame);
}

// Serialises the symbolisers, which are not thread-safe, and the sites
// symbolised.
std::mutex symbolsMutex;

std::vector<SiteFrame> symboliseSite(SiteId site) {
    std::vector<SiteFrame> frames;
    for (const RecordedFrame &recorded : recordedFrames(site)) {
        std::vector<SiteFrame> symbolised = symbolise(recorded, recordedModule(recorded.module));
        std::move(symbolised.begin(), symbolised.end(), std::back_inserter(frames));
    }
    return frames;
}

// The index in `frames` of the frame blamedFrame names; 0 where none is
// the user's.
std::size_t blamedIndex(const std::vector<SiteFrame> &frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (isUsersFrame(frames[i])) {
            return i;
        }
    }
    return 0;
}

void writeFrame(std::ostream &out, const SiteFrame &frame) {
    if (!frame.file.empty()) {
        out << frame.file << ':' << frame.line << ' ' << (frame.function.empty() ? "" : "in ");
    }
    if (!frame.function.empty()) {
        out << frame.function << ' ';
    }
    const bool bare = frame.file.empty() && frame.function.empty();
    out << (bare ? "" : "(") << frame.module << "+0x" << std::hex << frame.offset << std::dec
        << (bare ? "" : ")");
}

}  // namespace

const char *baseName(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::vector<SiteFrame> siteFrames(SiteId site) {
    static auto *const symbolised = new std::map<SiteId, std::vector<SiteFrame>>;
    const std::lock_guard<std::mutex> lock(symbolsMutex);
    const auto known = symbolised->find(site);
    if (known != symbolised->end()) {
        return known->second;
    }
    return symbolised->emplace(site, symboliseSite(site)).first->second;
}

SiteFrame blamedFrame(SiteId site) {
    const std::vector<SiteFrame> frames = siteFrames(site);
    return frames.empty() ? SiteFrame{} : frames[blamedIndex(frames)];
}

void addNotMinePrefix(const std::string &prefix) {
    if (prefix.empty()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(notMineMutex);
    notMine().push_back(prefix);
}

bool isQorBasicHeader(const char *fileName) {
    return std::any_of(
        std::begin(kQorBasicHeaders), std::end(kQorBasicHeaders),
        [fileName](const char *header) { return std::strcmp(fileName, header) == 0; });
}

bool reachesUsersCode(SiteId site) {
    // The innermost frame's line alone tells most calls: the user's own.
    const std::vector<RecordedFrame> recorded = recordedFrames(site);
    if (recorded.size() == 1) {
        const RecordedModule module = recordedModule(recorded[0].module);
        const std::lock_guard<std::mutex> lock(symbolsMutex);
        if (isUsersFrame(symboliseLine(recorded[0], module))) {
            return true;
        }
    }
    const std::vector<SiteFrame> frames = siteFrames(site);
    return std::any_of(frames.begin(), frames.end(), isUsersFrame);
}

void writeSite(std::ostream &out, SiteId site, const char *indent) {
    const std::vector<SiteFrame> frames = siteFrames(site);
    if (frames.empty()) {
        out << "an unrecorded site";
        return;
    }
    const std::size_t blamed = blamedIndex(frames);
    writeFrame(out, frames[blamed]);
    for (std::size_t i = blamed + 1; i < frames.size(); ++i) {
        out << '\n' << indent << "called from ";
        writeFrame(out, frames[i]);
    }
}

}  // namespace host
}  // namespace qorbasic
