// SPDX-License-Identifier: MIT
// The checked library's SetUpBasicFuncs. It wraps the table the host
// installs in a checked table and installs the checked table's table through
// the library's own SetUpBasicFuncs, which this build names
// QORBASIC_LIBRARY_SET_UP. It writes the checked table's report when the
// host installs another table and when the process ends or unloads the
// library.
#include <memory>
#include <sstream>
#include <string>

#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "report_sink.h"
#include "settings.h"

extern "C" void QORBASIC_LIBRARY_SET_UP(const BasicFuncs *table);

namespace qorbasic {
namespace checked {
namespace {

bool sameTable(const BasicFuncs &a, const BasicFuncs &b) {
    return a.AcquireSuite == b.AcquireSuite && a.ReleaseSuite == b.ReleaseSuite &&
           a.AllocateBlock == b.AllocateBlock && a.FreeBlock == b.FreeBlock &&
           a.ReallocateBlock == b.ReallocateBlock && a.Context == b.Context;
}

// The checked table around the host's table, and where its reports go.
class Checker {
public:
    // At the end of the process, or when the library is unloaded: the last
    // table's report.
    ~Checker() {
        if (checked_ != nullptr) {
            retire("at the end of the process");
        }
    }

    // Installs a checked table around `hostTable`. The table installed
    // already, installed again, keeps its checked table and its record;
    // another table's first gets its report.
    void install(const BasicFuncs &hostTable) {
        if (sink_ == nullptr) {
            start();
        }
        if (checked_ != nullptr) {
            if (sameTable(hostTable, hostTable_)) {
                return;
            }
            retire("as the host installs another table");
        }
        hostTable_ = hostTable;
        checked_ = std::make_unique<host::CheckedTable>(hostTable_);
        // This library reports every end, clean or not, itself.
        checked_->setUncleanEndHandler([](const host::CheckedReport &) {});
        QORBASIC_LIBRARY_SET_UP(&checked_->table());
    }

private:
    // Reads the settings and opens the sink, at the first installation.
    void start() {
        const Settings settings = readSettings();
        sink_ = std::make_unique<ReportSink>(settings.reportPath);
    }

    // Writes the checked table's report, saying `when`, and ends the table.
    // A call that comes later still finds the checked table's entries, which
    // answer kHostNotRunningError and call nothing.
    void retire(const char *when) {
        std::ostringstream text;
        text << messagePrefix() << "the checked table's report " << when << ":\n"
             << checked_->report();
        sink_->write(text.str());
        checked_.reset();
    }

    std::unique_ptr<ReportSink> sink_;
    BasicFuncs hostTable_{};
    std::unique_ptr<host::CheckedTable> checked_;
};

Checker checker;

}  // namespace
}  // namespace checked
}  // namespace qorbasic

void SetUpBasicFuncs(const BasicFuncs *table) {
    if (table != nullptr) {
        qorbasic::checked::checker.install(*table);
    }
}
