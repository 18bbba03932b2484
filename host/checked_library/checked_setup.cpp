// SPDX-License-Identifier: MIT
// The checked library's SetUpBasicFuncs. It wraps the table the host
// installs in a checked table and installs the checked table's table through
// the library's own SetUpBasicFuncs, which this build names
// QORBASIC_LIBRARY_SET_UP. It writes the checked table's report when the
// host installs another table and when the process ends or unloads the
// library.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "profile_files.h"
#include "qorbasic.h"
#include "qorbasic_checked_table.hpp"
#include "qorbasic_report_formats.hpp"
#include "report_sink.h"
#include "settings.h"

extern "C" void QORBASIC_LIBRARY_SET_UP(const BasicFuncs *table);

namespace qorbasic {
namespace checked {
namespace {

const char *faultKind(host::CheckedFault::Kind kind) {
    switch (kind) {
    case host::CheckedFault::Kind::Misuse: return "the plug-in's misuse";
    case host::CheckedFault::Kind::HostFault: return "the host's fault";
    case host::CheckedFault::Kind::GuardFault:
        return "the plug-in's write outside its block or into a freed one";
    case host::CheckedFault::Kind::PageFault:
        return "the plug-in's access beside a sampled block or into a freed one";
    }
    return "a fault";
}

bool sameTable(const BasicFuncs &a, const BasicFuncs &b) {
    return a.AcquireSuite == b.AcquireSuite && a.ReleaseSuite == b.ReleaseSuite &&
           a.AllocateBlock == b.AllocateBlock && a.FreeBlock == b.FreeBlock &&
           a.ReallocateBlock == b.ReallocateBlock && a.Context == b.Context;
}

// The checked table around the host's table, and where its reports go.
class Checker {
public:
    // At the end of the process, or when the library is unloaded: the last
    // table's report, unless the process is stopping at a fault (Windows
    // runs the destructors of a DLL even then).
    ~Checker() {
        if (checked_ != nullptr && !stopping_.load()) {
            retire("at the end of the process");
            finish();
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
        ++tables_;
        checked_ = std::make_unique<host::CheckedTable>(hostTable_, options());
        // This library reports every end, clean or not, itself.
        checked_->setUncleanEndHandler([](const host::CheckedReport &) {});
        QORBASIC_LIBRARY_SET_UP(&checked_->table());
    }

private:
    // Reads the settings and opens the sink, at the first installation.
    void start() {
        settings_ = readSettings();
        for (const std::string &prefix : settings_.notMine) {
            host::addNotMinePrefix(prefix);
        }
        sink_ = std::make_unique<ReportSink>(settings_.reportPath);
        // Reports as data keep their file to themselves: the messages go to
        // standard error.
        if (settings_.format != Settings::Format::Text) {
            messages_ = std::make_unique<ReportSink>("");
        }
        if (settings_.format == Settings::Format::Sarif) {
            sarif_ = std::make_unique<host::SarifLog>(settings_.sourceRoot);
        }
        for (const std::string &complaint : settings_.complaints) {
            say(complaint);
        }
    }

    // The checked table's options, from the settings.
    host::CheckedOptions options() {
        host::CheckedOptions options;
        options.guardBlocks = settings_.guardBlocks;
        options.failures = settings_.failures;
        // The requests of the tables before are counted on: one count over
        // the process.
        options.failures.counted = requestsCounted_;
        options.modules = settings_.modules;
        options.suppressions = settings_.suppressions;
        options.profile = !settings_.profilePath.empty();
        options.quarantineBytes = settings_.quarantineBytes;
        options.sampleEvery = settings_.sampleEvery;
        options.onFault = [this](const host::CheckedFault &fault) {
            if (settings_.stopAtFirstFault) {
                stop(fault);
            } else if (fault.kind == host::CheckedFault::Kind::PageFault) {
                // The signal goes on to the host's handling, which most
                // likely ends the process: the report comes first, while
                // the plug-in still runs, and the SARIF log with it.
                writeReport("at a page fault", true);
                writeSarif();
            }
        };
        return options;
    }

    // Writes the first fault and the checked table's report, then aborts,
    // so that a debugger or a core dump shows the call that met the fault.
    // A fault that taking the report finds returns; one on another thread
    // waits for the abort.
    void stop(const host::CheckedFault &fault) {
        static thread_local bool stoppingHere = false;
        if (stoppingHere) {
            return;
        }
        if (stopping_.exchange(true)) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        stoppingHere = true;
        say(std::string("stopping at the first fault, ") + faultKind(fault.kind) + ": " +
            fault.what);
        writeReport("at the first fault", true);
        writeSarif();
        std::abort();
    }

    // One of the checked library's messages, on a line of its own: where the
    // text reports go, or for reports as data, standard error.
    void say(const std::string &message) const {
        (messages_ != nullptr ? *messages_ : *sink_).write(messagePrefix() + message + "\n");
    }

    // Writes the checked table's report, saying `when` it is taken: as text,
    // as a JSON document of one line, or into the SARIF log. `atAFault`
    // while the plug-in still runs: its live blocks are no leaks.
    void writeReport(const char *when, bool atAFault = false) {
        const host::CheckedReport report = checked_->report();
        requestsCounted_ = report.requestsCounted;
        unclean_ = unclean_ || !report.clean();
        std::ostringstream text;
        switch (settings_.format) {
        case Settings::Format::Text:
            text << messagePrefix() << "the checked table's report " << when << ":\n";
            if (atAFault) {
                host::writeReportAtAFault(text, report);
            } else {
                text << report;
            }
            break;
        case Settings::Format::Json:
            host::writeJson(text, report, when, host::JsonLayout::OneLine);
            break;
        case Settings::Format::Sarif: sarif_->add(report, when); return;
        }
        sink_->write(text.str());
    }

    // Writes the SARIF log of every report taken, where that is the format.
    void writeSarif() const {
        if (sarif_ == nullptr) {
            return;
        }
        std::ostringstream log;
        sarif_->write(log, host::JsonLayout::OneLine);
        sink_->write(log.str());
    }

    // At the end: the SARIF log, then the exit status an unclean end asks for.
    void finish() const {
        writeSarif();
        if (unclean_ && settings_.exitOnUnclean) {
            endProcessWith(settings_.uncleanExitCode);
        }
    }

    // Writes the checked table's report, saying `when`, and ends the table.
    // The host may have ended first and taken its blocks with it, so the
    // report reads none of the blocks still live. A call that comes later
    // still finds the checked table's entries, which answer
    // kHostNotRunningError and call nothing.
    void retire(const char *when) {
        checked_->stopReadingLiveBlocks();
        writeReport(when);
        if (!settings_.profilePath.empty()) {
            writeProfile(checked_->profile(), settings_.profilePath, tables_, *sink_);
        }
        checked_.reset();
    }

    Settings settings_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<ReportSink> sink_;
    std::unique_ptr<ReportSink> messages_;  // null where messages go to sink_
    std::unique_ptr<host::SarifLog> sarif_;
    bool unclean_ = false;  // a report taken was unclean
    BasicFuncs hostTable_{};
    std::size_t requestsCounted_ = 0;
    unsigned tables_ = 0;  // the tables the host has installed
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
