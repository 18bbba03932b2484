// SPDX-License-Identifier: MIT
// The checked library's settings: environment variables named
// QORBASIC_CHECK_*, read once, when the host first installs a table.
#ifndef QORBASIC_CHECKED_SETTINGS_H
#define QORBASIC_CHECKED_SETTINGS_H

#include <cstddef>
#include <string>
#include <vector>

#include "qorbasic_checked_table.hpp"

namespace qorbasic {
namespace checked {

// What the checked library is asked to do.
struct Settings {
    // QORBASIC_CHECK_REPORT: the file the reports are appended to; empty for
    // standard error.
    std::string reportPath;
    // QORBASIC_CHECK_STOP=1: abort the process at the first fault.
    bool stopAtFirstFault = false;
    // QORBASIC_CHECK_GUARDS=1: guard every block.
    bool guardBlocks = false;

    // QORBASIC_CHECK_FAIL: which requests fail on purpose. N, N+ (from the
    // N-th on) or random:P[:SEED], then @MODULE,... for only the requests
    // made in those modules.
    host::FailurePlan failures;
    // QORBASIC_CHECK_MODULES: MODULE,... whose faults are reported in full.
    std::vector<std::string> modules;
    // QORBASIC_CHECK_SUPPRESS: the suppressions file's path, and its lines.
    std::string suppressionsPath;
    std::vector<host::Suppression> suppressions;

    // QORBASIC_CHECK_PROFILE: the page a profile of the blocks is written
    // to, with its folded stacks beside it; empty for no profile.
    std::string profilePath;
    // QORBASIC_CHECK_NOT_MINE: path prefixes of code that is not the
    // plug-in's, which reports never blame (a third-party library built
    // into it), separated as PATH separates its folders (':', on Windows
    // ';'); empty ones are dropped.
    std::vector<std::string> notMine;
    // QORBASIC_CHECK_QUARANTINE=bytes: the quarantine of freed blocks kept from the
    // host, in bytes; 0 holds none.
    std::size_t quarantineBytes = host::kCheckedLibraryQuarantineBytes;
    // QORBASIC_CHECK_SAMPLE=N: one allocation in N on a page of its own; 0
    // samples none.
    std::size_t sampleEvery = 0;

    // The report formats' settings.
    // QORBASIC_CHECK_FORMAT: the form of the reports.
    enum class Format { Text, Json, Sarif };
    Format format = Format::Text;
    // QORBASIC_CHECK_EXITCODE=N: an unclean end exits with N, 0 to 255.
    bool exitOnUnclean = false;
    int uncleanExitCode = 0;
    // QORBASIC_CHECK_SOURCE_ROOT: the directory SARIF names source files
    // relative to; empty for none.
    std::string sourceRoot;

    // A line for each setting whose value is not understood, saying what was
    // taken in its place.
    std::vector<std::string> complaints;
};

// Reads the settings from the environment. A set-user-ID or set-group-ID
// process sees none of them where the C library tells such a process apart.
Settings readSettings();

}  // namespace checked
}  // namespace qorbasic

#endif
