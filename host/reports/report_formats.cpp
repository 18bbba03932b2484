// SPDX-License-Identifier: MIT
// The reports as JSON and as SARIF 2.1.0, both written from ReportData.
#include "qorbasic_report_formats.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "json_writer.h"
#include "qorbasic.h"
#include "report_faults.h"

namespace qorbasic {
namespace host {
namespace {

// The type picks the one member that holds the value; the others keep their defaults, so a Signed
// fact read through count would come out as 0. A new type needs its case here, or its key is
// written with no value after it.
void writeFact(JsonWriter &json, const ReportFact &fact) {
    json.key(fact.name);
    switch (fact.type) {
    case ReportFact::Type::Text: json.value(fact.text); break;
    case ReportFact::Type::Count: json.value(fact.count); break;
    case ReportFact::Type::Signed: json.value(fact.number); break;
    case ReportFact::Type::Flag: json.value(fact.flag); break;
    }
}

// The offset goes out as a string, not a JSON number, as many readers hold numbers as doubles and
// lose digits above 2^53. 6720 becomes "0x1a40".
std::string hexOffset(std::uintptr_t offset) {
    // Room for "0x", two digits for each byte and the final zero: 19 characters for an 8-byte
    // offset, so the widest value is not cut short.
    char text[2 + 2 * sizeof offset + 1];
    (void)std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

// Writes into an object the caller has already begun, so that a site and each of its frames share
// the same fields. An unknown function, file or line is written as null, not left out: a reader
// finds the same keys in every frame.
void writeFrameFields(JsonWriter &json, const SiteFrame &frame) {
    json.field("module", frame.module);
    json.field("offset", hexOffset(frame.offset));
    json.key("function");
    frame.function.empty() ? json.null() : json.value(frame.function);
    json.key("file");
    frame.file.empty() ? json.null() : json.value(frame.file);
    json.key("line");
    frame.line == 0 ? json.null() : json.value(frame.line);
}

// A site: its blamed frame's fields, then every frame, innermost first;
// null for kNoSite.
void writeSiteJson(JsonWriter &json, SiteId site) {
    const std::vector<SiteFrame> frames = siteFrames(site);
    // This check comes before blamedFrame, which is asked only about a site that has frames.
    if (frames.empty()) {
        json.null();
        return;
    }
    json.beginObject();
    // The blamed frame's fields lie directly in the site's object, and the same frame may come
    // again in "frames" below: a reader that wants a single place need not search the array.
    writeFrameFields(json, blamedFrame(site));
    json.key("frames");
    json.beginArray();
    for (const SiteFrame &frame : frames) {
        json.beginObject();
        writeFrameFields(json, frame);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

// The one JSON writer for both kinds of report. Facts and lists are written under their own names
// beside the fixed keys, so a fact of a fault must not be called "id", "message", "site",
// "repeats" or "related", nor a list "faults", "counts" or another top-level key, or the object
// would hold that key twice.
void writeJsonDocument(std::ostream &out, const ReportData &data, const std::string &context,
                       JsonLayout layout) {
    JsonWriter json(out, layout == JsonLayout::OneLine);
    json.beginObject();
    json.field("format", "qorbasic-report");
    json.field("version", kReportJsonVersion);
    json.field("report", data.kind);
    // An empty context leaves the key out, where an unknown site below is written as null.
    if (!context.empty()) {
        json.field("context", context);
    }
    json.field("clean", data.clean);
    json.field("leaks", data.leaks);
    json.key("faults");
    json.beginArray();
    for (const ReportedFault &fault : data.faults) {
        json.beginObject();
        json.field("id", fault.id);
        json.field("message", fault.message);
        json.key("site");
        writeSiteJson(json, fault.site);
        for (const ReportFact &fact : fault.facts) {
            writeFact(json, fact);
        }
        json.field("repeats", static_cast<std::uint64_t>(fault.repeats));
        json.key("related");
        json.beginArray();
        for (const RelatedSite &related : fault.related) {
            json.beginObject();
            json.field("role", related.role);
            json.field("times", static_cast<std::uint64_t>(related.times));
            json.key("site");
            writeSiteJson(json, related.site);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.key("undetailed");
    json.beginObject();
    // Here each fact's name is a fault ID and its value the number of such faults not listed
    // above.
    for (const ReportFact &fact : data.undetailed) {
        writeFact(json, fact);
    }
    json.endObject();
    json.key("counts");
    json.beginObject();
    for (const ReportCounts &group : data.counts) {
        json.key(group.name);
        json.beginObject();
        for (const ReportFact &fact : group.counts) {
            writeFact(json, fact);
        }
        json.endObject();
    }
    json.endObject();
    // Each list becomes a key of the document itself, not of an object around the lists.
    for (const ReportList &list : data.lists) {
        json.key(list.name);
        json.beginArray();
        for (const ReportEntry &entry : list.entries) {
            json.beginObject();
            for (const ReportFact &fact : entry.facts) {
                writeFact(json, fact);
            }
            // The test is hasSite, not the site's value: an entry whose site is unknown still gets
            // "site": null, while one that has no such field gets no key.
            if (entry.hasSite) {
                json.key("site");
                writeSiteJson(json, entry.site);
            }
            json.endObject();
        }
        json.endArray();
    }
    json.endObject();
}

// `path` as a URI reference: each byte outside the unreserved characters
// and '/' percent-encoded, '\' taken as '/'.
std::string uriPath(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri;
    for (const char each : path) {
        // Plain char may be signed: a byte of 0x80 or more would then be negative, and the shift
        // below would index before the start of hex.
        const auto byte = static_cast<unsigned char>(each);
        // A ':' is kept as well, so that a drive stays readable as one: "C:/src", not "C%3A/src".
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/' || byte == ':';
        if (each == '\\') {
            uri += '/';
        } else if (plain) {
            uri += each;
        } else {
            uri += '%';
            // The high half of the byte, then the low: a space, 0x20, gives "%20", and the UTF-8
            // bytes C3 A9 give "%C3%A9".
            uri += hex[byte >> 4];
            uri += hex[byte & 0xF];
        }
    }
    return uri;
}

// An absolute path as a file URI: "file:///usr/src/x.c", "file:///C:/src/x.c".
std::string fileUri(const std::string &path) {
    const std::string uri = uriPath(path);
    // The test is made on the converted path, so one that began with '\' counts as starting with
    // '/'. A drive path has no leading slash and gets the third one here.
    return uri.compare(0, 1, "/") == 0 ? "file://" + uri : "file:///" + uri;
}

// Judged by the text alone, whatever the platform, so a Windows path is known as absolute
// anywhere. "C:x.c" is not absolute, as no slash follows the colon; the size check keeps path[2]
// within the string.
bool absolute(const std::string &path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() > 2 && path[1] == ':' && (path[2] == '/' || path[2] == '\\'));
}

// One location of a result: where a fault is blamed, or a site related.
struct SarifLocation {
    std::string uri;         // empty where the site is unknown
    bool underRoot = false;  // `uri` is relative to SRCROOT
    // 0 where the line is unknown; writeLocation then writes no region.
    unsigned line = 0;
    std::string function;
    std::string module;
    std::string offset;
    std::string message;  // a related site's role in words
};

// One result: a fault.
struct SarifResult {
    // A borrowed pointer, kept from add() until write(), when the ReportData it came from is gone:
    // the IDs must outlive the report, as string literals do. The names of the facts in properties
    // are held the same way.
    const char *ruleId;
    std::string message;
    SarifLocation location;
    std::vector<SarifLocation> related;
    std::vector<ReportFact> properties;
    std::size_t occurrences;  // the faults the result stands for
};

// A location; a related one has its `id` in the result, from 1.
void writeLocation(JsonWriter &json, const SarifLocation &location, std::size_t id = 0) {
    // Callers pass only locations with a non-empty uri: add() drops related sites without one, and
    // write() checks the result's own.
    json.beginObject();
    if (id != 0) {
        json.field("id", static_cast<std::uint64_t>(id));
    }
    json.key("physicalLocation");
    json.beginObject();
    json.key("artifactLocation");
    json.beginObject();
    json.field("uri", location.uri);
    // underRoot is set only where there is a root, and write() defines SRCROOT under that same
    // condition, so the name used here has its definition in the log.
    if (location.underRoot) {
        json.field("uriBaseId", "SRCROOT");
    }
    json.endObject();
    // SARIF counts lines from 1, so a line of 0 must not be written.
    if (location.line != 0) {
        json.key("region");
        json.beginObject();
        json.field("startLine", location.line);
        json.endObject();
    }
    json.endObject();
    if (!location.function.empty()) {
        json.key("logicalLocations");
        json.beginArray();
        json.beginObject();
        json.field("fullyQualifiedName", location.function);
        json.field("kind", "function");
        json.endObject();
        json.endArray();
    }
    if (!location.message.empty()) {
        json.key("message");
        json.beginObject();
        json.field("text", location.message);
        json.endObject();
    }
    json.key("properties");
    json.beginObject();
    json.field("module", location.module);
    json.field("offset", location.offset);
    json.endObject();
    json.endObject();
}

}  // namespace

// The two overloads differ only in the reportData they call; from there both kinds of report take
// the same path, and data.kind tells them apart in the output.
void writeJson(std::ostream &out, const Report &report, const std::string &context,
               JsonLayout layout) {
    writeJsonDocument(out, reportData(report), context, layout);
}

void writeJson(std::ostream &out, const CheckedReport &report, const std::string &context,
               JsonLayout layout) {
    writeJsonDocument(out, reportData(report), context, layout);
}

// What a SarifLog gathers: each add() appends its results, in order, until write() puts them all
// in one run. The root must be set before the first add(), because URIs are worked out against it
// there and not at write().
struct SarifState {
    std::string root;  // the source root with a '/' at its end; empty for none
    std::vector<SarifResult> results;

    SarifLocation locationOf(SiteId site) const {
        SarifLocation location;
        const std::vector<SiteFrame> frames = siteFrames(site);
        // The location returned here has an empty uri, the sign of an unknown site that add() and
        // write() test for.
        if (frames.empty()) {
            return location;
        }
        const SiteFrame frame = blamedFrame(site);
        // Without a source file the location names the module instead, so the fault still points
        // at something.
        const std::string &path = frame.file.empty() ? frame.module : frame.file;
        std::string portable = path;
        std::replace(portable.begin(), portable.end(), '\\', '/');
        // Both sides have '/' only, so "C:\src\x.c" matches the root "C:/src/" and leaves "x.c".
        // The slash that ends the root stops a partial name from matching: "/src/app/" does not
        // take in "/src/application/a.c". The comparison is by exact bytes, case included.
        if (!root.empty() && portable.compare(0, root.size(), root) == 0) {
            location.uri = uriPath(portable.substr(root.size()));
            location.underRoot = true;
        } else {
            location.uri = absolute(path) ? fileUri(path) : uriPath(path);
        }
        // With the module in place of the file, a source line would point into a binary, so it is
        // dropped.
        location.line = frame.file.empty() ? 0 : frame.line;
        location.function = frame.function;
        location.module = frame.module;
        location.offset = hexOffset(frame.offset);
        return location;
    }

    // Copies texts and facts and resolves the sites at once, since the callers pass a ReportData
    // that lasts only for the call.
    void add(const ReportData &data, const std::string &context) {
        for (const ReportedFault &fault : data.faults) {
            // The values follow the order of SarifResult's fields, so a field added there needs
            // its place here. The empty braces are the related sites, filled by the loop below.
            SarifResult result{fault.id,
                               context.empty() ? fault.message : context + ": " + fault.message,
                               locationOf(fault.site),
                               {},
                               fault.facts,
                               fault.repeats};
            for (const RelatedSite &related : fault.related) {
                SarifLocation location = locationOf(related.site);
                // Skipped here and not at write(), so that the ids, given there by position, run
                // on without gaps.
                if (location.uri.empty()) {
                    continue;
                }
                location.message = related.words;
                // A site with times at 3 gets " (3 times)" after its words; a single event adds
                // nothing.
                if (related.times > 1) {
                    location.message += " (" + std::to_string(related.times) + " times)";
                }
                result.related.push_back(std::move(location));
            }
            if (!context.empty()) {
                // The context is a std::string, which picks ReportFact's text constructor; a bare
                // const char pointer would convert to bool and make a Flag.
                result.properties.push_back({"context", context});
            }
            results.push_back(std::move(result));
        }
    }
};

SarifLog::SarifLog(const std::string &sourceRoot) : state_(new SarifState) {
    std::string root = sourceRoot;
    std::replace(root.begin(), root.end(), '\\', '/');
    // The root must be checked for being empty before back() is called, and an empty one must stay
    // empty: a lone '/' would make every absolute path relative to SRCROOT.
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    state_->root = root;
}

// Defined after SarifState, so that the destructor is compiled where that type is complete.
SarifLog::~SarifLog() = default;

void SarifLog::add(const Report &report, const std::string &context) {
    state_->add(reportData(report), context);
}

void SarifLog::add(const CheckedReport &report, const std::string &context) {
    state_->add(reportData(report), context);
}

// Counts results, not occurrences: a fault with repeats of 5 adds one.
std::size_t SarifLog::results() const {
    return state_->results.size();
}

// Leaves the state as it is, so a later call writes the same results again, with those added
// since.
void SarifLog::write(std::ostream &out, JsonLayout layout) const {
    // One list serves both the "rules" array and the ruleIndex of each result, so an index is the
    // rule's position in that array.
    const std::vector<FaultRule> &rules = faultRules();
    JsonWriter json(out, layout == JsonLayout::OneLine);
    json.beginObject();
    json.field("$schema", "https://json.schemastore.org/sarif-2.1.0.json");
    json.field("version", "2.1.0");
    json.key("runs");
    json.beginArray();
    json.beginObject();
    json.key("tool");
    json.beginObject();
    json.key("driver");
    json.beginObject();
    json.field("name", "QorBasic");
    std::ostringstream version;
    version << QORBASIC_VERSION_MAJOR << '.' << QORBASIC_VERSION_MINOR << '.'
            << QORBASIC_VERSION_PATCH;
    json.field("version", version.str());
    json.field("semanticVersion", version.str());
    json.key("rules");
    json.beginArray();
    // Every rule is listed, whether or not a result uses it.
    for (const FaultRule &rule : rules) {
        json.beginObject();
        json.field("id", rule.id);
        json.key("shortDescription");
        json.beginObject();
        json.field("text", rule.meaning);
        json.endObject();
        json.key("defaultConfiguration");
        json.beginObject();
        json.field("level", "error");
        json.endObject();
        json.endObject();
    }
    json.endArray();
    json.endObject();
    json.endObject();
    if (!state_->root.empty()) {
        json.key("originalUriBaseIds");
        json.beginObject();
        json.key("SRCROOT");
        json.beginObject();
        json.field("uri", absolute(state_->root) ? fileUri(state_->root) : uriPath(state_->root));
        json.endObject();
        json.endObject();
    }
    json.key("results");
    json.beginArray();
    for (const SarifResult &result : state_->results) {
        json.beginObject();
        json.field("ruleId", result.ruleId);
        for (std::size_t i = 0; i < rules.size(); ++i) {
            // Compared as text, since equal IDs may lie at different addresses. The loop runs on
            // after a match, so the IDs in faultRules must be distinct for ruleIndex to be written
            // once; an ID not found there leaves only ruleId.
            if (std::string(rules[i].id) == result.ruleId) {
                json.field("ruleIndex", static_cast<std::uint64_t>(i));
            }
        }
        json.field("level", "error");
        json.key("message");
        json.beginObject();
        json.field("text", result.message);
        json.endObject();
        if (result.occurrences > 1) {
            json.field("occurrenceCount", static_cast<std::uint64_t>(result.occurrences));
        }
        // A fault with no known site is still reported, only without "locations".
        if (!result.location.uri.empty()) {
            json.key("locations");
            json.beginArray();
            writeLocation(json, result.location);
            json.endArray();
        }
        if (!result.related.empty()) {
            json.key("relatedLocations");
            json.beginArray();
            for (std::size_t i = 0; i < result.related.size(); ++i) {
                // Ids start at 1, as writeLocation takes 0 to mean no id.
                writeLocation(json, result.related[i], i + 1);
            }
            json.endArray();
        }
        json.key("properties");
        json.beginObject();
        for (const ReportFact &fact : result.properties) {
            writeFact(json, fact);
        }
        json.endObject();
        json.endObject();
    }
    json.endArray();
    json.endObject();
    json.endArray();
    json.endObject();
}

}  // namespace host
}  // namespace qorbasic
