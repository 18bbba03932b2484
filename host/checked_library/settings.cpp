// SPDX-License-Identifier: MIT
// Reads the checked library's settings from the environment.
#include "settings.h"

#include <cstdlib>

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
    bool Settings::*value;
};
const Switch switches[] = {
    {"QORBASIC_CHECK_STOP", &Settings::stopAtFirstFault},
    {"QORBASIC_CHECK_GUARDS", &Settings::guardBlocks},
};

#if defined(_WIN32)
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// The non-empty parts of `list` between separators.
std::vector<std::string> partsOf(const std::string &list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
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
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *count = static_cast<std::size_t>(std::stoull(text));
    return true;
}

}  // namespace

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
        settings.*each.value = value == "1";
        if (value != "1" && value != "0" && !value.empty()) {
            settings.complaints.push_back(std::string(each.name) + "=" + value +
                                          " is neither 1 nor 0: taken as 0");
        }
    }
    for (const Count &each : counts) {
        const char *given = variable(each.name);
        if (given != nullptr && !readCount(given, &(settings.*each.value))) {
            settings.complaints.push_back(std::string(each.name) + "=" + given +
                                          " is not a count: taken as " +
                                          std::to_string(settings.*each.value));
        }
    }
    // The prefixes not blamed.
    if (const char *list = variable("QORBASIC_CHECK_NOT_MINE")) {
        settings.notMine = partsOf(list);
    }
    return settings;
}

}  // namespace checked
}  // namespace qorbasic
