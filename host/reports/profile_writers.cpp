// SPDX-License-Identifier: MIT
// A profile written out, each site as the reports name it: as folded stacks,
// and as a page with its data, style and script inside (the page is reports/profile_page.html, made
// a string at build time).
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "call_site.h"
#include "profile_page.h"
#include "qorbasic_host_profile.hpp"

namespace qorbasic {
namespace host {
namespace {

// A frame as a flame graph names it: "FUNCTION (FILE:LINE)", or the module
// and offset where the module has no debug information. Never holds the
// folded form's separators.
std::string frameName(const SiteFrame &frame) {
    std::ostringstream name;
    if (frame.function.empty() && frame.file.empty()) {
        name << baseName(frame.module) << "+0x" << std::hex << frame.offset;
    } else {
        name << (frame.function.empty() ? "?" : frame.function);
        if (!frame.file.empty()) {
            name << " (" << baseName(frame.file) << ':' << frame.line << ')';
        }
    }
    std::string text = name.str();
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == ';' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

// The frames of a site, outermost first.
std::vector<std::string> framesOutwards(SiteId site) {
    if (site == kNoSite) {
        return {"other sites"};
    }
    const std::vector<SiteFrame> frames = siteFrames(site);
    std::vector<std::string> names;
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        names.push_back(frameName(*frame));
    }
    if (names.empty()) {
        names.emplace_back("an unrecorded site");
    }
    return names;
}

// The site as the reports name it, on one line.
std::string labelOf(SiteId site) {
    if (site == kNoSite) {
        return "other sites";
    }
    std::ostringstream text;
    writeSite(text, site);
    const std::string all = text.str();
    return all.substr(0, all.find('\n'));
}

std::size_t weightOf(const SiteProfile &site, ProfileView view) {
    switch (view) {
    case ProfileView::Peak: return site.peakBytes;
    case ProfileView::Allocated: return site.allocatedBytes + site.resizedBytes;
    case ProfileView::Live: break;
    }
    return site.liveBytes;
}

// `text` as a JSON string that may stand inside a script element.
void writeJsonString(std::ostream &out, const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    out << '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            out << "\\u00" << hex[byte >> 4] << hex[byte & 0xF];
        } else {
            out << c;
        }
    }
    out << '"';
}

// A site as it is written: its name and frames, and the sums of every
// recorded site of its family with the same frames (a compiler may make one
// line of source several calls, by unrolling a loop or copying a branch).
// The name is the first one's, module offset and all.
struct NamedSite {
    std::string label;
    std::vector<std::string> frames;
    SiteProfile sums;
};

void addTo(SiteProfile &sums, const SiteProfile &site) {
    sums.allocations += site.allocations;
    sums.allocatedBytes += site.allocatedBytes;
    sums.resizes += site.resizes;
    sums.resizedBytes += site.resizedBytes;
    sums.frees += site.frees;
    sums.freedBytes += site.freedBytes;
    sums.liveBlocks += site.liveBlocks;
    sums.liveBytes += site.liveBytes;
    sums.peakBlocks += site.peakBlocks;
    sums.peakBytes += site.peakBytes;
}

// The sites of `profile` by name, the most bytes at the peak first.
std::vector<NamedSite> namedSites(const Profile &profile) {
    std::vector<NamedSite> named;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const SiteProfile &site : profile.sites) {
        std::vector<std::string> frames = framesOutwards(site.site);
        std::string stack;
        for (const std::string &frame : frames) {
            stack += frame + ';';
        }
        const auto key = std::make_pair(std::string(site.family), stack);
        const auto known = index.find(key);
        if (known != index.end()) {
            addTo(named[known->second].sums, site);
            continue;
        }
        index.emplace(key, named.size());
        SiteProfile sums;
        sums.site = site.site;
        sums.family = site.family;
        addTo(sums, site);
        named.push_back(NamedSite{labelOf(site.site), std::move(frames), sums});
    }
    std::stable_sort(named.begin(), named.end(), [](const NamedSite &a, const NamedSite &b) {
        return a.sums.peakBytes > b.sums.peakBytes;
    });
    return named;
}

void writeJson(std::ostream &out, const Profile &profile, const std::string &title) {
    out << "{\"title\":";
    writeJsonString(out, title);
    out << ",\"peakBytes\":" << profile.peakBytes << ",\"peakBlocks\":" << profile.peakBlocks
        << ",\"peakNanoseconds\":" << profile.peakNanoseconds
        << ",\"liveBytes\":" << profile.liveBytes << ",\"liveBlocks\":" << profile.liveBlocks
        << ",\"nanoseconds\":" << profile.nanoseconds << ",\"sites\":[";
    const char *comma = "";
    for (const NamedSite &named : namedSites(profile)) {
        const SiteProfile &site = named.sums;
        out << comma << "{\"label\":";
        writeJsonString(out, named.label);
        out << ",\"family\":\"" << site.family << "\",\"frames\":[";
        const char *between = "";
        for (const std::string &frame : named.frames) {
            out << between;
            writeJsonString(out, frame);
            between = ",";
        }
        out << "],\"allocations\":" << site.allocations
            << ",\"allocatedBytes\":" << site.allocatedBytes << ",\"resizes\":" << site.resizes
            << ",\"resizedBytes\":" << site.resizedBytes << ",\"frees\":" << site.frees
            << ",\"freedBytes\":" << site.freedBytes << ",\"liveBlocks\":" << site.liveBlocks
            << ",\"liveBytes\":" << site.liveBytes << ",\"peakBlocks\":" << site.peakBlocks
            << ",\"peakBytes\":" << site.peakBytes << '}';
        comma = ",";
    }
    out << "],\"timeline\":[";
    comma = "";
    for (const ProfilePoint &point : profile.timeline) {
        out << comma << '[' << point.nanoseconds << ',' << point.basicBytes << ',' << point.subBytes
            << ']';
        comma = ",";
    }
    out << "]}";
}

}  // namespace

void writeFoldedStacks(std::ostream &out, const Profile &profile, ProfileView view) {
    for (const NamedSite &named : namedSites(profile)) {
        const std::size_t bytes = weightOf(named.sums, view);
        if (bytes == 0) {
            continue;
        }
        const char *between = "";
        for (const std::string &frame : named.frames) {
            out << between << frame;
            between = ";";
        }
        out << ' ' << bytes << '\n';
    }
}

void writeProfilePage(std::ostream &out, const Profile &profile, const std::string &title) {
    const std::string page = kProfilePage;
    const std::string marker = "/*PROFILE_DATA*/";
    const std::size_t at = page.find(marker);
    out << page.substr(0, at);
    writeJson(out, profile, title);
    out << page.substr(at + marker.size());
}

std::vector<ProfileFile> profileFiles(const Profile &profile, const std::string &path,
                                      const std::string &title) {
    const std::string suffix = ".html";
    const bool html = path.size() >= suffix.size() &&
                      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string stem = html ? path.substr(0, path.size() - suffix.size()) : path;
    std::vector<ProfileFile> files;
    std::ostringstream page;
    writeProfilePage(page, profile, title);
    files.push_back(ProfileFile{path, page.str()});
    const std::pair<const char *, ProfileView> folded[] = {
        {".peak.folded", ProfileView::Peak},
        {".allocated.folded", ProfileView::Allocated},
        {".live.folded", ProfileView::Live}};
    for (const auto &[name, view] : folded) {
        std::ostringstream text;
        writeFoldedStacks(text, profile, view);
        files.push_back(ProfileFile{stem + name, text.str()});
    }
    return files;
}

bool writeProfileFiles(const Profile &profile, const std::string &path, const std::string &title) {
    bool written = true;
    for (const ProfileFile &file : profileFiles(profile, path, title)) {
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out << file.text;
        out.close();
        written = written && !out.fail();
    }
    return written;
}

}  // namespace host
}  // namespace qorbasic
