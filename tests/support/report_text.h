// SPDX-License-Identifier: MIT
// A report as text, for the tests that read what it says.
#ifndef QORBASIC_TESTS_SUPPORT_REPORT_TEXT_H
#define QORBASIC_TESTS_SUPPORT_REPORT_TEXT_H

#include <sstream>
#include <string>

// What `report` writes of itself with operator<<.
template <typename Report>
std::string textOf(const Report &report) {
    std::ostringstream text;
    text << report;
    return text.str();
}

#endif
