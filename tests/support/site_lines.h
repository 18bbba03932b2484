// SPDX-License-Identifier: MIT
// The lines the tests compare with the sites a report names, for a test
// target built with qorbasic_reads_lines: where the host reads no debug
// information (QORBASIC_HOST_READS_LINES is 0) both sides are 0, and the
// lines are not compared.
#ifndef QORBASIC_TESTS_SUPPORT_SITE_LINES_H
#define QORBASIC_TESTS_SUPPORT_SITE_LINES_H

#include "qorbasic_host.hpp"

// The line `site` names.
inline unsigned lineOf(qorbasic::host::SiteId site) {
    return QORBASIC_HOST_READS_LINES ? qorbasic::host::blamedFrame(site).line : 0;
}

// The line `at` of a source, as lineOf would give it.
inline unsigned line(unsigned at) {
    return QORBASIC_HOST_READS_LINES ? at : 0;
}

#endif
