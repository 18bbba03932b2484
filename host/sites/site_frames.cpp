// SPDX-License-Identifier: MIT
// Recorded call sites in source terms: the frames outside QorBasic's own
// code, symbolised once a site and kept, and their readable form.
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>

#include "call_site.h"
#include "site_symbols.h"

namespace qorbasic {
namespace host {
namespace {

const char *baseName(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Code of the library, the C++ layer, the kit or the host: the first frame
// that is none of these is the plug-in's.
bool isQorBasicCode(const SiteFrame &frame, const RecordedModule &module) {
    if (module.qorbasicLibrary || frame.function.compare(0, 10, "qorbasic::") == 0) {
        return true;
    }
    const char *file = baseName(frame.file);
    return std::strcmp(file, "qorbasic.hpp") == 0 ||
           std::strcmp(file, "qorbasic_host_testing.hpp") == 0;
}

std::vector<SiteFrame> symboliseSite(SiteId site) {
    std::vector<SiteFrame> outside;
    std::vector<SiteFrame> all;
    for (const RecordedFrame &recorded : recordedFrames(site)) {
        const RecordedModule module = recordedModule(recorded.module);
        for (SiteFrame &frame : symbolise(recorded, module)) {
            if (!isQorBasicCode(frame, module)) {
                outside.push_back(frame);
            }
            all.push_back(std::move(frame));
        }
    }
    return outside.empty() ? all : outside;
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

std::vector<SiteFrame> siteFrames(SiteId site) {
    static std::mutex mutex;
    static auto *const symbolised = new std::map<SiteId, std::vector<SiteFrame>>;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto known = symbolised->find(site);
    if (known != symbolised->end()) {
        return known->second;
    }
    return symbolised->emplace(site, symboliseSite(site)).first->second;
}

void writeSite(std::ostream &out, SiteId site, const char *indent) {
    const std::vector<SiteFrame> frames = siteFrames(site);
    if (frames.empty()) {
        out << "an unrecorded site";
        return;
    }
    writeFrame(out, frames.front());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        out << '\n' << indent << "called from ";
        writeFrame(out, frames[i]);
    }
}

}  // namespace host
}  // namespace qorbasic
