// SPDX-License-Identifier: MIT
// Reads the checked library's settings from the environment.
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace qorbasic {
namespace checked {
namespace {

// The variable `name`, or null where it is not set or the process may not
// trust its environment.
const char *variable(const char *name) {
#if defined(QORBASIC_HAVE_SECURE_GETENV)
    return secure_getenv(name);
#else
    return std::getenv(name);
#endif
}

// The settings that are switches: 1 turns one on, 0 or an empty value
// leaves it off.
struct Switch {
    const char *name;
    // A pointer to member lets one loop in readSettings fill every switch, so a new switch needs
    // only a row in the table below.
    bool Settings::*value;
};
const Switch switches[] = {
    {"QORBASIC_CHECK_STOP", &Settings::stopAtFirstFault},
    {"QORBASIC_CHECK_GUARDS", &Settings::guardBlocks},
};

// ---- failures on purpose, modules and suppressions ----------------------------

// The items of a comma-separated list, with the empty ones left out.
std::vector<std::string> listOf(const std::string &text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The last item ends at the end of the text, which moves start to size + 1 and stops the loop.
    // In "a,,b" the items found are "a" (0 to 1), an empty one that is dropped, and "b" (3 to 4).
    // Spaces are kept as part of an item.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            items.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return items;
}

// Eighteen digits stay below 2^63, so the strtoull calls on text that passes here cannot overflow.
bool digitsOnly(const std::string &text) {
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads N, N+ or random:P[:SEED] into `plan`; false if it is none of them.
bool readChoice(const std::string &text, host::FailurePlan *plan) {
    using Choice = host::FailurePlan::Choice;
    const std::string random = "random:";
    if (text.compare(0, random.size(), random) == 0) {
        const std::string rest = text.substr(random.size());
        const std::size_t colon = rest.find(':');
        // Without a colon the count is npos, and substr takes all of the rest as the probability.
        const std::string probability = rest.substr(0, colon);
        // A missing seed becomes 0, but "random:0.5:" has an empty seed, which digitsOnly refuses.
        const std::string seed = colon == std::string::npos ? "0" : rest.substr(colon + 1);
        // Letting only digits and dots through keeps strtod from accepting signs, exponents,
        // hexadecimal, "inf" or "nan".
        if (probability.empty() ||
            probability.find_first_not_of("0123456789.") != std::string::npos ||
            !digitsOnly(seed)) {
            return false;
        }
        char *end = nullptr;
        plan->probability = std::strtod(probability.c_str(), &end);
        plan->seed = std::strtoull(seed.c_str(), nullptr, 10);
        plan->choice = Choice::Randomly;
        // Text such as "0.5.1" passes the character check, but strtod stops at the second dot, so
        // end does not reach the terminator and the choice is refused. A probability of 0 is
        // refused as well.
        return *end == '\0' && plan->probability > 0 && plan->probability <= 1;
    }
    // "5+" chooses every request from the fifth on, and "5" the fifth alone. A lone "+" leaves an
    // empty number, which is refused.
    const bool fromOn = !text.empty() && text.back() == '+';
    const std::string number = fromOn ? text.substr(0, text.size() - 1) : text;
    if (!digitsOnly(number)) {
        return false;
    }
    plan->request = static_cast<std::size_t>(std::strtoull(number.c_str(), nullptr, 10));
    plan->choice = fromOn ? Choice::FromRequest : Choice::Request;
    // Requests are numbered from 1, so 0 names none of them.
    return plan->request != 0;
}

void readFailures(const char *given, Settings &settings) {
    const std::string value = given;
    if (value.empty()) {
        return;
    }
    const std::size_t at = value.find('@');
    // The plan is built apart from the settings, since readChoice may fill part of it before
    // refusing the value. Only a value understood as a whole replaces settings.failures.
    host::FailurePlan plan;
    bool understood = readChoice(value.substr(0, at), &plan);
    if (at != std::string::npos) {
        plan.modules = listOf(value.substr(at + 1));
        // "3@" or "3@," names no module and is refused, rather than taken as a plan for all
        // modules.
        understood = understood && !plan.modules.empty();
    }
    if (understood) {
        settings.failures = plan;
        return;
    }
    settings.complaints.push_back("QORBASIC_CHECK_FAIL=" + value +
                                  " is not N, N+ or random:P[:SEED] (P above 0, at most 1), each "
                                  "with @MODULE,... if wanted: no request fails on purpose");
}

void readSuppressionsFile(const char *given, Settings &settings) {
    settings.suppressionsPath = given;
    if (settings.suppressionsPath.empty()) {
        return;
    }
    std::ifstream file(settings.suppressionsPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // Tests the file's state and not the string stream's: an empty file sets the fail bit of the
    // string stream only, and gives no complaint.
    if (!file) {
        const int why = errno;
        settings.complaints.push_back("QORBASIC_CHECK_SUPPRESS: cannot read " +
                                      settings.suppressionsPath + " (" + std::strerror(why) +
                                      "): nothing is suppressed");
        return;
    }
    std::vector<std::string> bad;
    // Lines that cannot be read are collected in bad and reported one by one, while the
    // suppressions returned for the file are still used.
    settings.suppressions = host::readSuppressions(text.str(), &bad);
    for (const std::string &line : bad) {
        settings.complaints.push_back("QORBASIC_CHECK_SUPPRESS: " + settings.suppressionsPath +
                                      ", " + line + ": ignored");
    }
}

#if defined(_WIN32)
// A colon would split Windows paths at the drive letter, as in "C:\lib".
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// The non-empty parts of `list` between separators.
std::vector<std::string> partsOf(const std::string &list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The same walk as in listOf, with the platform's separator in place of the comma.
    while (start <= list.size()) {
        std::size_t end = list.find(kListSeparator, start);
        end = end == std::string::npos ? list.size() : end;
        if (end > start) {
            parts.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The settings that are a count: decimal digits.
struct Count {
    const char *name;
    std::size_t Settings::*value;
};
const Count counts[] = {
    {"QORBASIC_CHECK_QUARANTINE", &Settings::quarantineBytes},
    {"QORBASIC_CHECK_SAMPLE", &Settings::sampleEvery},
};

// `text` read as a count; false where it is not decimal digits or does not
// fit a size_t.
bool readCount(const std::string &text, std::size_t *count) {
    // The largest number of 19 digits is below 2^64, so std::stoull cannot throw for being out of
    // range. On refusal the count is left untouched, and readSettings relies on that to keep the
    // default.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *count = static_cast<std::size_t>(std::stoull(text));
    return true;
}

// The report formats' settings.
void readFormatSettings(Settings &settings) {
    if (const char *given = variable("QORBASIC_CHECK_FORMAT")) {
        const std::string value = given;
        if (value == "json") {
            settings.format = Settings::Format::Json;
        } else if (value == "sarif") {
            settings.format = Settings::Format::Sarif;
        } else if (value != "text" && !value.empty()) {
            // The format is left at its default, Text, and the run goes on.
            settings.complaints.push_back("QORBASIC_CHECK_FORMAT=" + value +
                                          " is not text, json or sarif: taken as text");
        }
    }
    if (const char *given = variable("QORBASIC_CHECK_EXITCODE")) {
        const std::string value = given;
        // At most three digits reach std::stoi, so it cannot throw. Anything else becomes -1 and
        // fails the range check below, as do 256 to 999.
        const bool digits = !value.empty() && value.size() <= 3 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        const int code = digits ? std::stoi(value) : -1;
        if (code >= 0 && code <= 255) {
            // A flag of its own is needed because 0 is a valid code: with "0" an unclean end still
            // exits through endProcessWith, with status 0.
            settings.exitOnUnclean = true;
            settings.uncleanExitCode = code;
        } else if (!value.empty()) {
            settings.complaints.push_back("QORBASIC_CHECK_EXITCODE=" + value +
                                          " is not a number from 0 to 255: ignored");
        }
    }
    if (const char *given = variable("QORBASIC_CHECK_SOURCE_ROOT")) {
        settings.sourceRoot = given;
    }
}

}  // namespace

// Starts from the defaults in Settings and lets each variable that is set override its own field.
// Nothing is printed here: complaints are collected, because the sink that shows them is opened
// only afterwards, from reportPath.
Settings readSettings() {
    Settings settings;
    if (const char *path = variable("QORBASIC_CHECK_REPORT")) {
        settings.reportPath = path;
    }
    if (const char *path = variable("QORBASIC_CHECK_PROFILE")) {
        settings.profilePath = path;
    }
    for (const Switch &each : switches) {
        const char *given = variable(each.name);
        if (given == nullptr) {
            continue;
        }
        const std::string value = given;
        // Only exactly "1" turns a switch on. "yes" or "01" turns it off and adds a complaint, and
        // an empty value turns it off silently.
        settings.*each.value = value == "1";
        if (value != "1" && value != "0" && !value.empty()) {
            settings.complaints.push_back(std::string(each.name) + "=" + value +
                                          " is neither 1 nor 0: taken as 0");
        }
    }
    for (const Count &each : counts) {
        const char *given = variable(each.name);
        // A refused value leaves the field at its default, which is the number the complaint then
        // quotes. Unlike a switch, a count that is set but empty is complained about.
        if (given != nullptr && !readCount(given, &(settings.*each.value))) {
            settings.complaints.push_back(std::string(each.name) + "=" + given +
                                          " is not a count: taken as " +
                                          std::to_string(settings.*each.value));
        }
    }
#if defined(_WIN32)
    // This has to follow the loop over counts, which fills sampleEvery, and the message has to be
    // built before the field is cleared.
    if (settings.sampleEvery != 0) {
        settings.complaints.push_back(
            "QORBASIC_CHECK_SAMPLE=" + std::to_string(settings.sampleEvery) +
            " samples nothing on Windows: taken as 0");
        settings.sampleEvery = 0;
    }
#endif
    if (const char *failures = variable("QORBASIC_CHECK_FAIL")) {
        readFailures(failures, settings);
    }
    if (const char *modules = variable("QORBASIC_CHECK_MODULES")) {
        settings.modules = listOf(modules);
        // A value such as "," is set but yields no names, which deserves a word. An empty value is
        // taken as not set.
        if (settings.modules.empty() && *modules != '\0') {
            settings.complaints.push_back(std::string("QORBASIC_CHECK_MODULES=") + modules +
                                          " names no module: every module's faults are reported");
        }
    }
    if (const char *suppressions = variable("QORBASIC_CHECK_SUPPRESS")) {
        readSuppressionsFile(suppressions, settings);
    }
    // The prefixes not blamed.
    if (const char *list = variable("QORBASIC_CHECK_NOT_MINE")) {
        settings.notMine = partsOf(list);
    }
    readFormatSettings(settings);
    return settings;
}

}  // namespace checked
}  // namespace qorbasic
