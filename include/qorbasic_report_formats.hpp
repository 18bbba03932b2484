// SPDX-License-Identifier: MIT
/// \file
/// qorbasic_report_formats.hpp - the reference host's and the checked table's reports as data,
/// part of the QorBasic reference host library (QorBasic::host).
///
/// writeJson writes one report as one JSON document; SarifLog gathers the faults of any number
/// of reports and writes them as one SARIF 2.1.0 log, which code-scanning views place at each
/// fault's file and line. docs/report-formats.md gives every field of both.
/// Sites are symbolised as they are written, as the text's are.
///
/// Each declaration's comment gives its facts one to a line and ends with the tag that says when
/// it may be called; docs/reference/tags.md defines the tags.
#ifndef QORBASIC_REPORT_FORMATS_HPP
#define QORBASIC_REPORT_FORMATS_HPP

#include <memory>
#include <ostream>
#include <string>

#include "qorbasic_checked_table.hpp"
#include "qorbasic_host.hpp"

namespace qorbasic {
namespace host {

/// The version of the JSON form that writeJson writes, its "version" field.
/// It grows when a field changes meaning or goes; a field added leaves it as it is.
constexpr int kReportJsonVersion = 1;

/// How a JSON document is laid out.
enum class JsonLayout {
    Indented,  ///< a member or element a line, indented two spaces a level
    OneLine    ///< the whole document on one line, as JSON Lines has it
};

/// Writes `report` as one JSON document and a newline: every fault with its ID, words, sites and
///   facts, then the report's counts.
/// `context`, where not empty, is written as the document's "context": what the report was taken
///   of or when ("at the end of the process", a test's name).
/// `layout` says how it is laid out.
/// [any thread]
void writeJson(std::ostream &out, const Report &report, const std::string &context = "",
               JsonLayout layout = JsonLayout::Indented);

/// The same for the checked table's report.
/// [any thread]
void writeJson(std::ostream &out, const CheckedReport &report, const std::string &context = "",
               JsonLayout layout = JsonLayout::Indented);

/// A SARIF 2.1.0 log of the faults of the reports added to it: one run, one result per fault.
/// Each result's ruleId is the fault's ID, its location the site the fault is blamed on, its
///   related locations the allocation, first free, found-by and acquisition sites.
/// The rules are every fault ID a report can give, each with its meaning.
/// [any thread; one log is used by one thread at a time]
class SarifLog {
public:
    /// An empty log.
    /// Source files under `sourceRoot` (a directory) are named relative to it, with the uriBaseId
    ///   "SRCROOT", which the log maps to `sourceRoot`; others, and all where `sourceRoot` is
    ///   empty, by absolute file URIs.
    /// [any thread]
    explicit SarifLog(const std::string &sourceRoot = "");
    /// Frees the results gathered.
    /// [any thread]
    ~SarifLog();
    SarifLog(const SarifLog &) = delete;
    SarifLog &operator=(const SarifLog &) = delete;

    /// Adds a result for each fault of `report`, its sites symbolised now.
    /// `context`, where not empty, names what the report was taken of (a test's name): it starts
    ///   each result's message and is its property "context".
    /// [any thread; one log is used by one thread at a time]
    void add(const Report &report, const std::string &context = "");
    /// The same for the checked table's report.
    /// [any thread; one log is used by one thread at a time]
    void add(const CheckedReport &report, const std::string &context = "");

    /// The results added so far.
    /// [any thread; one log is used by one thread at a time]
    std::size_t results() const;

    /// Writes the log as one JSON document, laid out as `layout` says, and a newline.
    /// [any thread; one log is used by one thread at a time]
    void write(std::ostream &out, JsonLayout layout = JsonLayout::Indented) const;

private:
    std::unique_ptr<struct SarifState> state_;
};

}  // namespace host
}  // namespace qorbasic

#endif
