// SPDX-License-Identifier: MIT
// The allocation-failure sweep in child processes. The test's process
// forks the spine: the run with no request failing, on a fresh host. At
// each request chosen the spine forks a child, which fails that request
// and runs the body on from there to its end; the spine serves it and runs
// on. So no child replays the requests before its own, and children run
// side by side. Each child writes what it found (or, dying, its stack) to
// a file of its slot; the spine waits for it, reads that and sends the
// test's process one record a run over a pipe.
#include "sweep_children.h"

#if !defined(_WIN32)

#  include <fcntl.h>
#  include <poll.h>
#  include <signal.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#  if defined(__linux__)
#    include <sys/prctl.h>
#    include <ucontext.h>
#  endif

#  include <algorithm>
#  include <cerrno>
#  include <chrono>
#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <exception>
#  include <new>
#  include <string>
#  include <thread>
#  include <utility>

#  include "call_site.h"
#  include "failure_plan.h"
#  include "host_internals.h"
#  include "site_platform.h"
#  include "sweep_transport.h"

namespace qorbasic {
namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// The records the spine sends the test's process, and a slot's file holds.
enum Tag : std::uint64_t {
    kPointTag = 1,     // a run with a request failing, ended
    kProgressTag = 2,  // the spine's time spent forking and waiting so far
    kEndTag = 3,       // the spine's run, ended
    kDeathTag = 4,     // a process's stack as it died: its signal, its frames
    kChildEndTag = 5,  // a child's run, ended: its result, report and notes
};

// The most frames a death's stack keeps, beyond the handler's own.
constexpr unsigned kDeathFrames = 32;
// How long a run stopped for its time has to write its stack before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(1);
// The longest a wait for a run's record lasts before its time is looked at again.
constexpr long long kLongestWaitMs = 60LL * 1000;

// ---- the process's own death ----------------------------------------------------------

// Where this process writes its stack if it dies: a slot's file (a child)
// or the pipe to the test's process (the spine). Set once, before the run.
int deathFd = -1;
bool deathToFile = false;
// A clean end writes its own record: the exit handler then writes none.
volatile sig_atomic_t endedCleanly = 0;
// Where the frames outward of the body start in every run's stack: the
// return address into the sweep from the spine's own function, as the spine
// found it at its start. A death's stack ends before it: the sweep's and the
// test framework's frames say nothing of where the body was.
std::uintptr_t bodyCallersFrom = 0;

void writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void pwriteAll(int fd, const char *data, std::size_t size) {
    off_t at = 0;
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
}

// A record of `tag` holding `payload`, to this process's death sink.
void sendRecord(int fd, bool toFile, std::uint64_t tag, const char *payload, std::size_t size) {
    std::string record;
    record.append(reinterpret_cast<const char *>(&tag), sizeof tag);
    const std::uint64_t length = size;
    record.append(reinterpret_cast<const char *>(&length), sizeof length);
    record.append(payload, size);
    if (toFile) {
        pwriteAll(fd, record.data(), record.size());
    } else {
        writeAll(fd, record.data(), record.size());
    }
}

// The address the interrupted code was at, from a signal's context; 0 where
// this platform's context is not read here.
std::uintptr_t interruptedAt(void *context) {
#  if defined(__linux__) && defined(__x86_64__)
    return static_cast<std::uintptr_t>(
        static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#  elif defined(__linux__) && defined(__aarch64__)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.pc);
#  else
    (void)context;
    return 0;
#  endif
}

// Writes the death record: `signal` and the stack from `from` outwards,
// without allocating: a signal may come in the middle of malloc. `from` is
// the interrupted instruction, for a signal (`interrupted`), or a return
// address on the stack, where the frames outward of this process's own
// handler start; 0 where it is not known.
void writeDeath(int signal, std::uintptr_t from, bool interrupted) {
    if (deathFd < 0) {
        return;
    }
    void *stack[kDeathFrames + kHostFramesAtMost];
    const unsigned count = walkStack(stack, kDeathFrames + kHostFramesAtMost);
    unsigned first = count;
    for (unsigned i = 0; from != 0 && i < count && first == count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(stack[i]) == from) {
            first = i;
        }
    }
    if (first == count) {
        first = std::min(2U, count);  // not found: past the walk's own frame and the handler's
    }
    // Tag, length, signal, frame count, frames.
    std::uint64_t record[4 + kDeathFrames];
    std::uint64_t kept = 0;
    if (interrupted && from != 0) {
        // The interrupted instruction itself, not a return address: one byte on, so that
        // reading it as a return address lands on it.
        record[4 + kept++] = from + 1;
        if (first < count && reinterpret_cast<std::uintptr_t>(stack[first]) == from) {
            ++first;
        }
    }
    for (unsigned i = first; i < count && kept < kDeathFrames; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(stack[i]);
        if (address == bodyCallersFrom && kept > 1) {
            --kept;  // the spine's own frame, which called the body
            break;
        }
        record[4 + kept++] = address;
    }
    record[0] = kDeathTag;
    record[1] = (2 + kept) * sizeof(std::uint64_t);
    record[2] = static_cast<std::uint64_t>(signal);
    record[3] = kept;
    const std::size_t size = (4 + kept) * sizeof(std::uint64_t);
    if (deathToFile) {
        pwriteAll(deathFd, reinterpret_cast<const char *>(record), size);
    } else {
        writeAll(deathFd, reinterpret_cast<const char *>(record), size);
    }
}

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGALRM};

extern "C" void onFatalSignal(int signal, siginfo_t *, void *context) {
    writeDeath(signal, interruptedAt(context), true);
    // Dies of the signal itself, so that the parent reads it from the status.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)raise(signal);
}

extern "C" void onExitInRun() {
    if (endedCleanly == 0) {
        // From the code that called the exit handlers: the C library's, then the body's.
        writeDeath(0, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), false);
    }
}

// A stack of its own for the handler, for a body that overflowed its own.
char alternateStack[1 << 16];

// Makes this process a run: its death goes to `fd` (a file, or a pipe).
void becomeRun(int fd, bool toFile) {
    deathFd = fd;
    deathToFile = toFile;
    endedCleanly = 0;
#  if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#  endif
    stack_t alternate{};
    alternate.ss_sp = alternateStack;
    alternate.ss_size = sizeof alternateStack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) {
        sigaction(signal, &action, nullptr);
    }
}

// A run's end as a child sends it: its result, its report where it was not
// clean, and the notes.
std::string runEnd(SweepResult result, const Report &report, const std::string &notes) {
    Bytes out;
    out.number(static_cast<std::uint64_t>(result));
    out.number(result == SweepResult::Clean ? 0 : 1);
    if (result != SweepResult::Clean) {
        out.report(report);
    }
    out.text(notes);
    return out.data();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How a run ended: its result and, where it died, its signal or exit status.
struct RunEnding {
    SweepResult result = SweepResult::Clean;
    int signal = 0;
    int exitCode = 0;
};

// How a run that did not end cleanly died, from its wait `status`;
// `stopped`: it was sent SIGALRM for its time.
RunEnding endingOfDeath(int status, bool stopped) {
    RunEnding ending;
    if (stopped) {
        ending.result = SweepResult::TimedOut;
        ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGALRM;
    } else if (WIFSIGNALED(status)) {
        ending.result = SweepResult::Crashed;
        ending.signal = WTERMSIG(status);
    } else {
        ending.result = SweepResult::Exited;
        ending.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ending;
}

// All that the file `fd` holds.
std::string contentsOf(int fd) {
    struct stat info {};
    std::string held;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        held.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t got = pread(fd, held.data(), held.size(), 0);
        held.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return held;
}

// A child's end record, `body` of `size` bytes: adopts what the child judged
// of code new to it, which the children forked later inherit, and returns
// its result; `end` gets its report and notes as runEnd wrote them.
SweepResult takeChildEnd(const char *body, std::size_t size, std::string *end) {
    BytesReader ended(body, size);
    const auto result = static_cast<SweepResult>(ended.number());
    std::vector<JudgedAddress> judged(static_cast<std::size_t>(ended.number()));
    for (JudgedAddress &each : judged) {
        each.address = static_cast<std::uintptr_t>(ended.number());
        each.users = ended.number() != 0;
    }
    if (!ended.broken()) {
        adoptJudgements(judged);
    }
    const std::size_t at = (2 + 2 * judged.size()) * sizeof(std::uint64_t);
    end->assign(body + std::min(at, size), size - std::min(at, size));
    return result;
}

// ---- the spine ------------------------------------------------------------------------

// A run with a request failing, in flight.
struct Slot {
    pid_t pid = 0;        // 0: free
    int ended = -1;       // the read end of a pipe whose write end only the child holds
    int file = -1;        // where the child writes its end or its death
    std::string failure;  // the request failed, as Bytes::failure has it
    std::size_t request = 0;
    Clock::time_point started;
    bool stopping = false;  // sent SIGALRM for its time
    Clock::time_point killAt;
};

class Spine final : public RequestForker {
public:
    Spine(const SweepOptions &options, RequestChoice choice, int toParent)
        : options_(options),
          choice_(std::move(choice)),
          toParent_(toParent),
          thread_(std::this_thread::get_id()) {
        unsigned jobs = options.jobs;
        if (jobs == 0) {
            const long processors = sysconf(_SC_NPROCESSORS_ONLN);
            jobs = processors > 0 ? static_cast<unsigned>(processors) : 1U;
        }
        slots_.resize(jobs);
    }
    Spine(const Spine &) = delete;
    Spine &operator=(const Spine &) = delete;

    bool failHere(const InjectedFailure &request) override {
        requests_ = std::max(requests_, request.request);
        if (child_ || std::this_thread::get_id() != thread_) {
            return false;
        }
        const SiteId stack = choice_.readsStacks() ? sweepStackOf(request.site) : kNoSite;
        if (!choice_.chooses(request.request, stack, std::strcmp(request.family, "sub") == 0,
                             std::strcmp(request.operation, "ReallocateBlock") == 0)) {
            return false;
        }
        ++chosen_;
        if (stopForking_) {
            return false;
        }
        if (forked_ == options_.limit) {
            pastLimit_ = true;
            stopForking_ = true;
            return false;
        }
        const Clock::time_point start = Clock::now();
        Slot &slot = freeSlot();
        const bool child = !stopForking_ && fork(slot, request);
        if (!child) {
            overhead_ += Clock::now() - start;
            sendProgress(false);
        }
        return child;
    }

    bool inChild() const { return child_; }
    SiteId sitesAtFork() const { return sitesAtFork_; }
    int childFile() const { return childFile_; }

    // Waits for every child, sending each one's record.
    void drain() {
        sendProgress(true);
        while (
            std::any_of(slots_.begin(), slots_.end(), [](const Slot &s) { return s.pid != 0; })) {
            reap(true);
        }
    }

    std::size_t requests() const { return requests_; }
    std::size_t chosen() const { return chosen_; }
    bool pastLimit() const { return pastLimit_; }

private:
    // A free slot, reaping ended children and waiting for one where none is.
    Slot &freeSlot() {
        reap(false);
        bool waiting = false;
        for (;;) {
            const auto free = std::find_if(slots_.begin(), slots_.end(),
                                           [](const Slot &s) { return s.pid == 0; });
            if (free != slots_.end()) {
                if (free->file < 0) {
                    openFile(*free);
                }
                return *free;  // the caller says the wait is over, with its time
            }
            if (!waiting) {
                sendProgress(true);
                waiting = true;
            }
            reap(true);
        }
    }

    // The file of `slot`, made where it is first used: a sweep of few requests makes few.
    void openFile(Slot &slot) {
        FILE *file = std::tmpfile();
        if (file == nullptr) {
            (void)std::fprintf(stderr,
                               "allocation-failure sweep: no temporary file for a run: %s\n",
                               std::strerror(errno));
            std::abort();
        }
        files_.push_back(file);
        slot.file = fileno(file);
    }

    bool fork(Slot &slot, const InjectedFailure &request) {
        (void)std::fflush(nullptr);
        int ended[2];
        if (pipe(ended) != 0) {
            (void)std::fprintf(stderr, "allocation-failure sweep: no pipe for a run: %s\n",
                               std::strerror(errno));
            std::abort();
        }
        fcntl(ended[0], F_SETFD, FD_CLOEXEC);
        fcntl(ended[1], F_SETFD, FD_CLOEXEC);
        if (ftruncate(slot.file, 0) != 0) {
            std::abort();
        }
        Bytes failure;
        failure.failure(request);
        pid_t pid = -1;
        for (int attempt = 0; attempt < 100; ++attempt) {
            pid = ::fork();
            if (pid >= 0 || errno != EAGAIN) {
                break;
            }
            reap(true);  // out of processes for now: wait for one of ours to end
        }
        if (pid < 0) {
            (void)std::fprintf(stderr, "allocation-failure sweep: cannot fork a run: %s\n",
                               std::strerror(errno));
            std::abort();
        }
        if (pid == 0) {
            close(ended[0]);
            close(toParent_);
            child_ = true;
            childFile_ = slot.file;
            sitesAtFork_ = lastSite();
            becomeRun(slot.file, true);
            if (options_.childBegins) {
                options_.childBegins();
            }
            return true;
        }
        close(ended[1]);
        slot.pid = pid;
        slot.ended = ended[0];
        slot.failure = failure.data();
        slot.request = request.request;
        slot.started = Clock::now();
        slot.stopping = false;
        ++forked_;
        return false;
    }

    // Ends the children that have ended, sending their records; with
    // `block`, waits for one to end first. Stops any past its time.
    void reap(bool block) {
        std::vector<pollfd> watched;
        std::vector<Slot *> polled;  // the slot of each of `watched`
        Clock::time_point next = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        const auto limit = std::chrono::milliseconds(options_.timeLimitMs);
        for (Slot &slot : slots_) {
            if (slot.pid == 0) {
                continue;
            }
            if (!slot.stopping && now - slot.started >= limit) {
                kill(slot.pid, SIGALRM);
                slot.stopping = true;
                slot.killAt = now + kStopGrace;
            } else if (slot.stopping && now >= slot.killAt) {
                kill(slot.pid, SIGKILL);
                slot.killAt = Clock::time_point::max();
            }
            next = std::min(next, slot.stopping ? slot.killAt : slot.started + limit);
            watched.push_back(pollfd{slot.ended, POLLIN, 0});
            polled.push_back(&slot);
        }
        if (watched.empty()) {
            return;
        }
        int timeout = 0;
        if (block) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
            timeout = static_cast<int>(
                std::max<long long>(1, std::min<long long>(wait.count() + 1, kLongestWaitMs)));
        }
        const int ready = poll(watched.data(), watched.size(), timeout);
        if (ready <= 0) {
            return;
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0) {
                Slot &ended = *polled[i];
                collectEnded(ended);
            }
        }
    }

    // The child of `slot` has ended (or closed its pipe): waits for it and
    // sends its record.
    void collectEnded(Slot &slot) {
        int status = 0;
        while (waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
        }
        const double seconds = secondsSince(slot.started);
        const std::string held = contentsOf(slot.file);
        BytesReader in(held.data(), held.size());
        const std::uint64_t tag = in.number();
        const std::uint64_t length = in.number();
        const char *body = held.data() + std::min<std::size_t>(held.size(), 16);
        const std::size_t bodySize =
            std::min<std::size_t>(held.size() - std::min<std::size_t>(held.size(), 16), length);

        RunEnding ending;
        std::string death;     // the stack, as Bytes::site has it
        std::string childEnd;  // the child's report and notes
        if (tag == kChildEndTag && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ending.result = takeChildEnd(body, bodySize, &childEnd);
        } else {
            if (tag == kDeathTag) {
                // The signal, which the status gives too, then the stack.
                death.assign(body + sizeof(std::uint64_t), bodySize - sizeof(std::uint64_t));
            }
            ending = endingOfDeath(status, slot.stopping);
        }
        sendPoint(slot, ending, seconds, death, childEnd);
        if (ending.result != SweepResult::Clean && !options_.keepGoing) {
            stopForking_ = true;
        }
        close(slot.ended);
        slot.ended = -1;
        slot.pid = 0;
    }

    // Sends the test's process the record of the run of `slot`, which ended as `ending`
    // after `seconds`, with its stack as it died (`death`) or its report and notes
    // (`childEnd`), each empty where it has none.
    void sendPoint(const Slot &slot, const RunEnding &ending, double seconds,
                   const std::string &death, const std::string &childEnd) const {
        Bytes point;
        point.number(static_cast<std::uint64_t>(ending.result));
        point.number(static_cast<std::uint64_t>(ending.signal));
        point.number(static_cast<std::uint64_t>(static_cast<std::uint32_t>(ending.exitCode)));
        std::uint64_t bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        point.number(bits);
        std::string record = point.data() + slot.failure;
        record += death.empty() ? std::string(sizeof(std::uint64_t), '\0') : death;
        record +=
            childEnd.empty()
                ? runEnd(SweepResult::Clean, Report{}, std::string()).substr(sizeof(std::uint64_t))
                : childEnd;
        sendRecord(toParent_, false, kPointTag, record.data(), record.size());
    }

    // Tells the test's process how long the run has spent forking and waiting so far, and
    // whether it is waiting for its children now: the run's own time is the rest.
    void sendProgress(bool waiting) {
        const std::uint64_t progress[2] = {
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(overhead_).count()),
            waiting ? 1U : 0U};
        sendRecord(toParent_, false, kProgressTag, reinterpret_cast<const char *>(progress),
                   sizeof progress);
    }

    const SweepOptions &options_;
    RequestChoice choice_;
    const int toParent_;
    const std::thread::id thread_;
    std::vector<Slot> slots_;
    std::vector<FILE *> files_;
    bool child_ = false;
    int childFile_ = -1;
    SiteId sitesAtFork_ = kNoSite;  // in a child: the depot's last site at its fork
    bool stopForking_ = false;
    bool pastLimit_ = false;
    std::size_t requests_ = 0;
    std::size_t chosen_ = 0;
    std::size_t forked_ = 0;
    Clock::duration overhead_{};
};

// The spine's process: the run with no request failing, forking the others.
[[noreturn]] __attribute__((noinline)) void runSpine(const SweepBody &body,
                                                     const SweepOptions &options,
                                                     const SuiteRegistry *suites,
                                                     RequestChoice choice, int toParent) {
    bodyCallersFrom = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    becomeRun(toParent, false);
    // Failing that, a run that exits is judged by its status alone, without its stack.
    (void)std::atexit(onExitInRun);
    if (options.childBegins) {
        options.childBegins();
    }
    ReferenceHost host;
    HostInternals::becomeSweepRun(host);
    host.setUncleanEndHandler([](const Report &) {});  // the outcome carries the report
    if (suites != nullptr) {
        HostInternals::suites(host).addRegistrationsOf(*suites);
    }
    Spine spine(options, std::move(choice), toParent);
    HostFailurePlan &plan = HostInternals::plan(host);
    plan.setForker(&spine);
    bool threw = false;
    try {
        body(host, 0);
    } catch (const std::bad_alloc &) {
        // Ends the run as a return would, as the kit's body does.
    } catch (...) {
        threw = true;
    }
    // Here in the spine, or in a child forked in the body.
    plan.setForker(nullptr);
    const Report report = host.report();
    const SweepResult result = resultOfRun(host, report, threw);
    const std::string notes = options.childEnds ? options.childEnds() : std::string();
    (void)std::fflush(nullptr);
    endedCleanly = 1;
    if (spine.inChild()) {
        Bytes judged;
        judged.number(static_cast<std::uint64_t>(result));
        const std::vector<JudgedAddress> learned = judgedSince(spine.sitesAtFork());
        judged.number(learned.size());
        for (const JudgedAddress &each : learned) {
            judged.number(each.address);
            judged.number(each.users ? 1 : 0);
        }
        const std::string end =
            judged.data() + runEnd(result, report, notes).substr(sizeof(std::uint64_t));
        sendRecord(spine.childFile(), true, kChildEndTag, end.data(), end.size());
        _exit(0);
    }
    spine.drain();
    Bytes out;
    out.number(spine.requests());
    out.number(spine.chosen());
    out.number(spine.pastLimit() ? 1 : 0);
    const std::string end = out.data() + runEnd(result, report, notes);
    sendRecord(toParent, false, kEndTag, end.data(), end.size());
    _exit(0);
}

// A run's end as runEnd wrote it, after its result: its report, if any, and notes.
void readReportAndNotes(BytesReader &in, Report *report, std::string *notes) {
    if (in.number() != 0) {
        *report = in.report();
    }
    *notes = in.text();
}

// What the test's process has heard from the spine.
struct SpineRecords {
    std::vector<SweepPoint> points;
    std::vector<Report> reports;  // of the points that were not clean, by index in points
    std::vector<std::size_t> reportOf;
    bool ended = false;
    SweepResult firstRun = SweepResult::Clean;
    Report firstReport;
    std::string firstNotes;
    std::size_t requests = 0;
    std::size_t chosen = 0;
    bool pastLimit = false;
    SiteId spineDiedAt = kNoSite;
    // The spine's time runs from its start, or from the last record it sent at a request it
    // failed, to the next: while it waits for its children, whose own times are limited, it
    // does not run.
    bool spineWaiting = false;
    Clock::time_point heard;
};

// A point's record: a run with a request failing, ended.
void takePoint(BytesReader &in, SpineRecords &records) {
    SweepPoint point;
    point.result = static_cast<SweepResult>(in.number());
    point.signal = static_cast<int>(in.number());
    point.exitCode = static_cast<int>(static_cast<std::uint32_t>(in.number()));
    const std::uint64_t bits = in.number();
    std::memcpy(&point.seconds, &bits, sizeof bits);
    point.failure = in.failure();
    point.diedAt = in.site();
    Report report;
    readReportAndNotes(in, &report, &point.notes);
    if (point.result != SweepResult::Clean) {
        records.reportOf.push_back(records.points.size());
        records.reports.push_back(std::move(report));
    }
    records.points.push_back(std::move(point));
}

// One record of `tag` from the spine, its payload in `in`.
void takeRecord(std::uint64_t tag, BytesReader &in, SpineRecords &records) {
    if (tag == kProgressTag) {
        in.number();  // the time it spent forking and waiting, which the gaps leave out
        records.spineWaiting = in.number() != 0;
        records.heard = Clock::now();
    } else if (tag == kPointTag) {
        takePoint(in, records);
    } else if (tag == kEndTag) {
        records.requests = static_cast<std::size_t>(in.number());
        records.chosen = static_cast<std::size_t>(in.number());
        records.pastLimit = in.number() != 0;
        records.firstRun = static_cast<SweepResult>(in.number());
        readReportAndNotes(in, &records.firstReport, &records.firstNotes);
        records.ended = true;
    } else if (tag == kDeathTag) {
        in.number();  // the signal, which the status gives too
        records.spineDiedAt = in.site();
    }
}

// Takes each whole record at the start of `pending` and removes it; a part
// of one stays for the bytes still to come.
void takeRecords(std::string &pending, SpineRecords &records) {
    std::size_t at = 0;
    while (pending.size() - at >= 16) {
        std::uint64_t tag = 0;
        std::uint64_t length = 0;
        std::memcpy(&tag, pending.data() + at, 8);
        std::memcpy(&length, pending.data() + at + 8, 8);
        if (pending.size() - at - 16 < length) {
            break;
        }
        BytesReader in(pending.data() + at + 16, static_cast<std::size_t>(length));
        at += 16 + static_cast<std::size_t>(length);
        takeRecord(tag, in, records);
    }
    pending.erase(0, at);
}

// The spine's process, as the test's process watches its time: sent SIGALRM
// once its run is past its time, SIGKILL once it is past its grace too.
class SpineTimer {
public:
    SpineTimer(pid_t spine, const SweepOptions &options) : spine_(spine), options_(options) {}

    // When the spine is next past its time, or its grace.
    Clock::time_point deadline(const SpineRecords &records, Clock::time_point now) const {
        if (stopping_) {
            return killAt_;
        }
        if (records.spineWaiting) {
            return now + std::chrono::seconds(60);
        }
        return records.heard + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::milliseconds(options_.timeLimitMs));
    }

    // The spine is past its deadline at `now`: stops it, or, past its grace, kills it.
    void pastDeadline(Clock::time_point now) {
        if (!stopping_) {
            kill(spine_, SIGALRM);
            stopping_ = true;
            killAt_ = now + kStopGrace;
        } else {
            kill(spine_, SIGKILL);
            killAt_ = Clock::time_point::max();
        }
    }

    bool stopping() const { return stopping_; }

private:
    const pid_t spine_;
    const SweepOptions &options_;
    bool stopping_ = false;
    Clock::time_point killAt_ = Clock::time_point::max();
};

// Reads the spine's records from `from` until it closes its end, keeping its
// time; says whether it was stopped for it.
bool listenToSpine(pid_t spine, int from, const SweepOptions &options, SpineRecords &records) {
    SpineTimer timer(spine, options);
    std::string pending;
    char buffer[1 << 16];
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point deadline = timer.deadline(records, now);
        if (now >= deadline) {
            timer.pastDeadline(now);
            continue;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd watched{from, POLLIN, 0};
        const int ready = poll(
            &watched, 1, static_cast<int>(std::min<long long>(wait.count() + 1, kLongestWaitMs)));
        if (ready <= 0) {
            continue;  // interrupted, or nothing yet: the deadline is looked at again
        }
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return timer.stopping();
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        takeRecords(pending, records);
    }
}

// Forks the spine, which runs `body` and sends its records to the pipe whose
// read end goes to `from`.
pid_t forkSpine(const SweepBody &body, const SweepOptions &options, const SuiteRegistry *suites,
                RequestChoice choice, int *from) {
    int channel[2];
    if (pipe(channel) != 0) {
        (void)std::fprintf(stderr, "allocation-failure sweep: no pipe for its runs: %s\n",
                           std::strerror(errno));
        std::abort();
    }
    const pid_t spine = fork();
    if (spine < 0) {
        (void)std::fprintf(stderr, "allocation-failure sweep: cannot fork its run: %s\n",
                           std::strerror(errno));
        std::abort();
    }
    if (spine == 0) {
        close(channel[0]);
        runSpine(body, options, suites, std::move(choice), channel[1]);
    }
    close(channel[1]);
    *from = channel[0];
    return spine;
}

// The outcome of a sweep whose run with no request failing was clean: its
// points in the order of their requests, up to the first that was not clean
// (all of them, with keepGoing), and that one's verdict and report.
void keepPoints(SpineRecords &records, const SweepOptions &options, SweepOutcome *outcome) {
    std::vector<SweepPoint> &points = records.points;
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&points](std::size_t a, std::size_t b) {
        return points[a].failure.request < points[b].failure.request;
    });
    const auto firstUnclean = std::find_if(order.begin(), order.end(), [&points](std::size_t i) {
        return points[i].result != SweepResult::Clean;
    });
    const auto lastKept = static_cast<std::size_t>(firstUnclean - order.begin());
    const bool unclean = lastKept != order.size();
    const std::size_t kept = unclean && !options.keepGoing ? lastKept + 1 : order.size();
    for (std::size_t i = 0; i < kept; ++i) {
        outcome->points.push_back(std::move(points[order[i]]));
    }
    outcome->runs = 1 + outcome->points.size();
    if (unclean) {
        const SweepPoint &last = outcome->points[lastKept];
        outcome->verdict = verdictOf(last.result);
        outcome->failure = last.failure;
        outcome->signal = last.signal;
        outcome->exitCode = last.exitCode;
        outcome->diedAt = last.diedAt;
        const std::size_t index = order[lastKept];
        for (std::size_t r = 0; r < records.reportOf.size(); ++r) {
            if (records.reportOf[r] == index) {
                outcome->report = std::move(records.reports[r]);
            }
        }
        return;
    }
    outcome->verdict =
        records.pastLimit ? SweepOutcome::Verdict::PastLimit : SweepOutcome::Verdict::Clean;
    outcome->failure = outcome->points.empty() ? InjectedFailure{} : outcome->points.back().failure;
    outcome->report = std::move(records.firstReport);
}

}  // namespace

void sweepInChildren(const SweepBody &body, const SweepOptions &options,
                     const SuiteRegistry *suites, RequestChoice choice, SweepOutcome *outcome) {
    // The first walk of a stack may load the unwinder: not in a signal handler.
    void *warm[4];
    (void)walkStack(warm, 4);
    (void)std::fflush(nullptr);
    SpineRecords records;
    records.heard = Clock::now();
    int from = -1;
    const pid_t spine = forkSpine(body, options, suites, std::move(choice), &from);
    const bool stopped = listenToSpine(spine, from, options, records);
    close(from);
    int status = 0;
    while (waitpid(spine, &status, 0) < 0 && errno == EINTR) {
    }

    outcome->isolation = SweepIsolation::Children;
    outcome->requests = records.requests;
    outcome->chosen = records.chosen;
    if (!records.ended) {
        // The run with no request failing died: that is the sweep's finding.
        const RunEnding ending = endingOfDeath(status, stopped);
        records.firstRun = ending.result;
        if (ending.result == SweepResult::Exited) {
            outcome->exitCode = ending.exitCode;
        } else {
            outcome->signal = ending.signal;
        }
        outcome->diedAt = records.spineDiedAt;
    }
    outcome->firstRun = records.firstRun;
    outcome->notes = records.firstNotes;
    if (records.firstRun != SweepResult::Clean) {
        outcome->verdict = verdictOf(records.firstRun);
        outcome->runs = 1;
        outcome->report = std::move(records.firstReport);
        return;
    }
    keepPoints(records, options, outcome);
}

}  // namespace host
}  // namespace qorbasic

#endif
