// SPDX-License-Identifier: MIT
#include "fault_filter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "call_site.h"

namespace qorbasic {
namespace host {
namespace {

// Whether `pattern` from `p` matches `text` from `t` whole: `*` any
// characters, `?` any one. Backtracks to the last `*` only, so it takes
// time in proportion to the product of the lengths at worst.
bool globMatches(const char *p, const char *t) {
    // Both stay null until the pattern's first `*`. From then on `star` is the place of the last
    // `*` met, and `resume` the place in the text where the run it stands for ends at present.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*t != '\0') {
        // Tested before the plain comparison, so a `*` in the pattern is a wildcard even where the
        // text itself holds a `*`.
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p == '?' || *p == *t) {
            ++p;
            ++t;
        } else if (star != nullptr) {
            // A mismatch after a `*` gives that `*` one more character and tries the rest again.
            // With `*ab` on `aab`, `b` fails on the second `a`, `resume` goes from 0 to 1, and
            // `ab` then matches from there.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up: what is left of the pattern can match only if it is all `*`, each
    // standing for nothing.
    while (*p == '*') {
        ++p;
    }
    return *p == '\0';
}

bool hasSlash(const std::string &text) {
    return text.find_first_of("/\\") != std::string::npos;
}

std::string trimmed(const std::string &text) {
    // The `\r` lets text with CRLF line ends read the same as text with LF ones.
    const char *spaces = " \t\r";
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

bool wholeNumber(const std::string &text, std::size_t *value) {
    // Eighteen digits stay below 10^18, which fits 64 bits, so std::stoull cannot throw. A sign, a
    // space or an empty text is refused, and `*value` then keeps what it had.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *value = static_cast<std::size_t>(std::stoull(text));
    return true;
}

}  // namespace

bool isFaultId(const std::string &id) {
    // The list is built by the macro from the .def file, so a kind added there is known here
    // without a change. The comparison is exact, case included.
    static const char *const ids[] = {
#define QORBASIC_FAULT_KIND(id, name, code, letters, label, meaning) id,
#include "qorbasic_fault_kinds.def"
    };
    return std::any_of(std::begin(ids), std::end(ids),
                       [&id](const char *known) { return id == known; });
}

bool matchesModule(const std::string &pattern, const std::string &path) {
    // An empty path is unknown and matches nothing, not even `*`. This is also what keeps the
    // default, empty `hostModule` of reports() from matching.
    if (path.empty()) {
        return false;
    }
    // A pattern with a slash of either kind must match the whole path; one without is held against
    // the base name alone, so `libm*` need not spell out directories.
    const std::string subject = hasSlash(pattern) ? path : baseName(path);
    return globMatches(pattern.c_str(), subject.c_str());
}

bool matchesSite(const std::string &pattern, const SiteFrame &frame) {
    // The pattern may match the module, the function or the file. A function name is matched
    // whole, slashes or not, and an empty one is passed over so that `*` does not match it.
    return matchesModule(pattern, frame.module) ||
           (!frame.function.empty() && globMatches(pattern.c_str(), frame.function.c_str())) ||
           matchesModule(pattern, frame.file);
}

std::vector<Suppression> readSuppressions(const std::string &text,
                                          std::vector<std::string> *complaints) {
    std::vector<Suppression> suppressions;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // The last line may lack its newline; `start` then lands past the end of the text and
            // the loop stops.
            end = text.size();
        }
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines and `#` comments are skipped, so the number in a complaint is
        // the line's place in the text.
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first colon splits the line, so a pattern may hold colons of its own, as in
        // `ID:ns::call`.
        const std::size_t colon = line.find(':');
        Suppression suppression;
        suppression.line = number;
        std::string why;
        if (colon == std::string::npos) {
            why = "is not ID:PATTERN";
        } else {
            suppression.id = trimmed(line.substr(0, colon));
            suppression.pattern = trimmed(line.substr(colon + 1));
            const std::size_t open = suppression.id.find('[');
            // An ID may end in a most, as in `ID[3]`: `open` is 2, `close` is 4, and the one
            // character between them is read. For `ID[` both are 2, but the test for `]` fails
            // first, so the length never wraps below zero.
            if (open != std::string::npos) {
                const std::size_t close = suppression.id.size() - 1;
                if (suppression.id[close] != ']' ||
                    !wholeNumber(suppression.id.substr(open + 1, close - open - 1),
                                 &suppression.most)) {
                    why = "gives a most that is not a whole number";
                }
                suppression.id.resize(open);
            }
            // A complaint about the most stands, and the later checks are passed over: each line
            // gets one complaint at most.
            if (!why.empty()) {
            } else if (!isFaultId(suppression.id)) {
                why = "names no kind of fault: \"" + suppression.id + "\"";
            } else if (suppression.pattern.empty()) {
                why = "has no pattern";
            }
        }
        if (why.empty()) {
            suppressions.push_back(std::move(suppression));
        } else if (complaints != nullptr) {
            std::string complaint = "line " + std::to_string(number);
            complaint += ' ';
            complaint += why;
            complaint += ": ";
            complaint += line;
            complaints->push_back(std::move(complaint));
        }
    }
    return suppressions;
}

// `active_` is worked out from the member `modules_`, as the parameter has been moved from by
// then. This relies on `modules_` being declared before `active_` in the class.
FaultFilter::FaultFilter(std::vector<std::string> modules,
                         const std::vector<Suppression> &suppressions)
    : modules_(std::move(modules)), active_(!modules_.empty() || !suppressions.empty()) {
    for (const Suppression &suppression : suppressions) {
        empty_.uses.push_back(SuppressionUse{suppression, 0, 0});
    }
}

bool FaultFilter::reports(const char *id, SiteId site, std::size_t faults, std::size_t bytes,
                          LeftOut &leftOut, const std::string &hostModule) const {
    if (!active_ || site == kNoSite) {
        return true;
    }
    const SiteFrame frame = blamedFrame(site);
    // The scope is tested before the suppressions, so a fault outside the modules asked for uses
    // up none of their room.
    if (!modules_.empty()) {
        bool inScope = false;
        for (const std::string &pattern : modules_) {
            inScope = inScope || matchesModule(pattern, frame.module);
        }
        if (!inScope) {
            leftOut.elsewhere.faults += faults;
            leftOut.elsewhere.bytes += bytes;
            return false;
        }
    }
    for (SuppressionUse &use : leftOut.uses) {
        const Suppression &suppression = use.suppression;
        // Faults are hidden all together or not at all: with a most of 5 and 3 counted, 2 more are
        // hidden, but 3 more go on to the next suppression or are reported. Subtracting avoids an
        // overflow that adding could bring, and cannot wrap while `use.faults` is at most `most`,
        // which this test keeps so.
        if (suppression.id == id && suppression.most - use.faults >= faults &&
            (matchesSite(suppression.pattern, frame) ||
             matchesModule(suppression.pattern, hostModule))) {
            use.faults += faults;
            use.bytes += bytes;
            return false;
        }
    }
    return true;
}

}  // namespace host
}  // namespace qorbasic
