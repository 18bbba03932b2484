// SPDX-License-Identifier: MIT
#include "label.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace labels {

namespace {

// Scratch text in the host's sub-allocator, given back when it goes out of scope.
using ScratchText = std::basic_string<char, std::char_traits<char>, qorbasic::SubAllocator<char>>;

}  // namespace

ErrorCode makeLabel(const char *const *names, std::size_t count, qorbasic::BasicBlock &label) {
    const qorbasic::Suite<const FormatSuite> format(formatSuiteName, formatSuiteVersion);
    if (!format) {
        return format.code();
    }
    ScratchText text(format->greeting());
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? " " : i + 1 == count ? " and " : ", ";
        text += names[i];
    }
    qorbasic::BasicBlock result(text.size() + 1);
    if (!result) {
        return result.code();
    }
    std::memcpy(result.data(), text.c_str(), text.size() + 1);
    label = std::move(result);
    return 0;
}  // the suite is released here, on every path

}  // namespace labels
