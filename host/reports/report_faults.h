// SPDX-License-Identifier: MIT
// A report as a list of faults, each with its ID, its words, the site it is
// blamed on, the sites that explain it and its facts, and the report's
// counts beside them: what the JSON and SARIF forms are written from. A
// field a report gains is added here once, as a fact of a fault or a count,
// and both forms carry it.
#ifndef QORBASIC_HOST_REPORT_FAULTS_H
#define QORBASIC_HOST_REPORT_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

// A fact of a fault or a count of a report, under its JSON name: a string,
// a count, a signed number or a flag.
struct ReportFact {
    enum class Type { Text, Count, Signed, Flag };
    ReportFact(const char *factName, std::string value)
        : name(factName), type(Type::Text), text(std::move(value)) {}
    ReportFact(const char *factName, std::uint64_t value)
        : name(factName), type(Type::Count), count(value) {}
    ReportFact(const char *factName, std::int64_t value)
        : name(factName), type(Type::Signed), number(value) {}
    ReportFact(const char *factName, bool value) : name(factName), type(Type::Flag), flag(value) {}

    const char *name;
    Type type;
    std::string text;
    std::uint64_t count = 0;
    std::int64_t number = 0;
    bool flag = false;
};

// A site that explains a fault, beside the one it is blamed on.
struct RelatedSite {
    const char *role;   // its JSON name: "allocated", "firstFreed", "foundBy", "acquired"
    const char *words;  // what the text says before it: "allocated at"
    SiteId site;
    std::size_t times;  // how many of the fault's events were there: 1 but for acquisitions
};

// One fault of a report.
struct ReportedFault {
    const char *id;         // its stable ID: "leak", "double-free", ...
    std::string message;    // what the text says of it, without its sites
    SiteId site = kNoSite;  // the site it is blamed on; kNoSite where none is known
    std::vector<RelatedSite> related;
    std::vector<ReportFact> facts;
    std::size_t repeats = 1;  // how many faults met at its site it stands for
};

// An entry of a list a report keeps beside its faults: its facts, and the
// site it names, if any (a request failed on purpose, a suppression used).
struct ReportEntry {
    std::vector<ReportFact> facts;
    SiteId site = kNoSite;
    bool hasSite = false;  // a site is one of its fields, kNoSite or not
};

// Such a list, under its JSON name.
struct ReportList {
    const char *name;
    std::vector<ReportEntry> entries;
};

// A group of counts of a report, under its JSON name.
struct ReportCounts {
    const char *name;
    std::vector<ReportFact> counts;
};

// A report as data.
struct ReportData {
    const char *kind;  // "host" or "checked table"
    bool clean;
    bool leaks;
    std::vector<ReportedFault> faults;
    // The faults the report counted but did not detail, by ID.
    std::vector<ReportFact> undetailed;
    std::vector<ReportCounts> counts;
    std::vector<ReportList> lists;
};

ReportData reportData(const Report &report);
ReportData reportData(const CheckedReport &report);

// Every fault ID a report can give, with one line of what it means.
struct FaultRule {
    const char *id;
    const char *meaning;
};
const std::vector<FaultRule> &faultRules();

}  // namespace host
}  // namespace qorbasic

#endif
