#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "host/interruption.h"
#include "host/interruption_hold.h"
#include "host/posix/identity.h"
#include "host/posix/signal_mask.h"
#include "host/posix/text.h"

namespace {

// Every signal that another process, a timer or limit, or the terminal sends
// to end a program. The signals of a fault in the tool itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE) are not among them: after a fault nothing the
// process holds can be trusted, so they keep their defaults.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// Room for every path that open() takes, its terminating zero included: the
// handler may not allocate, and a file the tool could create is one that it
// can name here.
char partial_file[PATH_MAX];
volatile sig_atomic_t partial_file_named = 0;
HostFileIdentity partial_file_identity;

// LeadsToAnotherFile as a signal handler may ask it: by lstat, as the
// handler may call nothing that opens a handle or allocates.
bool SignalSafeLeadsToAnotherFile(const char* path, const HostFileIdentity& identity) {
    struct stat now {};
    return lstat(path, &now) == 0 && host_posix::IdentityOf(now) != identity;
}

// The mask the tool was started with: what its parent blocked stays
// blocked, through every hold and release and into the follow-on program.
sigset_t start_mask;
bool start_mask_known = false;

sigset_t EndingSignals() {
    sigset_t signals;
    (void)sigemptyset(&signals);
    for (const int signal : kEndingSignals) (void)sigaddset(&signals, signal);
    return signals;
}

// A signal that came while the run was deferring (DeferInterruptions), kept
// for the run to end with at its next release; 0 for none.
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t deferred_signal = 0;

// Only async-signal-safe calls, with the ending signals blocked. Raising the
// signal again leaves it pending until it is unblocked, by then with its
// default action: the process ends by that signal, with a core dump where
// that is the default, as it would have without this handler.
void EndBySignal(int signal) {
    if (partial_file_named != 0 && !SignalSafeLeadsToAnotherFile(partial_file, partial_file_identity))
        (void)unlink(partial_file);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    (void)sigemptyset(&standard.sa_mask);
    (void)sigaction(signal, &standard, nullptr);
    (void)raise(signal);
    sigset_t only;
    (void)sigemptyset(&only);
    (void)sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// The signal is blocked while this runs.
void OnEndingSignal(int signal) {
    if (deferring != 0) {
        // The run is in a call whose outcome it names at its next hold, and
        // ends with the signal at the release after it.
        if (deferred_signal == 0) deferred_signal = signal;
        return;
    }
    EndBySignal(signal);
}

}  // namespace

void InstallInterruptionCleanup() {
    start_mask_known = sigprocmask(SIG_BLOCK, nullptr, &start_mask) == 0;
    struct sigaction cleanup = {};
    cleanup.sa_handler = OnEndingSignal;
    // One handler at a time: a second signal waits until the first has ended the process.
    cleanup.sa_mask = EndingSignals();
    for (const int signal : kEndingSignals) {
        struct sigaction previous = {};
        if (sigaction(signal, nullptr, &previous) != 0) continue;
        // A signal the caller chose to ignore (nohup, a background job) keeps
        // being ignored: it would not have ended the run.
        if (previous.sa_handler == SIG_IGN) continue;
        (void)sigaction(signal, &cleanup, nullptr);
    }
}

// Blocking is enough: the handler runs on the one thread of the tool, so a
// signal that came during the hold is handled when it ends, and one that is
// being handled never lets the run go on. The hold adds the ending signals to
// the mask of the start, and the release gives back exactly that mask: a
// signal the parent blocked, pending or not, is never let through by the tool.
void HoldInterruptions() {
    sigset_t held = host_posix::StartSignalMask();
    for (const int signal : kEndingSignals) (void)sigaddset(&held, signal);
    (void)sigprocmask(SIG_SETMASK, &held, nullptr);
    deferring = 0;
}

void ReleaseInterruptions() {
    if (deferred_signal != 0) EndBySignal(deferred_signal);
    const sigset_t start = host_posix::StartSignalMask();
    (void)sigprocmask(SIG_SETMASK, &start, nullptr);
}

void DeferInterruptions() {
    deferring = 1;
}

bool InterruptionHasBegun() {
    if (deferred_signal != 0) return true;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    // A signal the parent blocked stays blocked, pending or not: it is the
    // parent's to let through, and no interruption of this run.
    const sigset_t start = host_posix::StartSignalMask();
    return std::ranges::any_of(kEndingSignals, [&](int signal) {
        return sigismember(&pending, signal) == 1 && sigismember(&start, signal) != 1;
    });
}

namespace host_posix {

sigset_t StartSignalMask() {
    if (start_mask_known) return start_mask;
    sigset_t none;
    (void)sigemptyset(&none);
    return none;
}

}  // namespace host_posix

void RemoveOnInterruption(const WCHAR* path, const HostFileIdentity& identity) {
    partial_file_named = 0;
    partial_file_identity = identity;
    const std::optional<std::string> bytes = host_posix::HostPathToUtf8(path);
    // A path POSIX cannot carry, or open() would not take, names no file that
    // could have been created.
    if (!bytes || bytes->size() >= sizeof partial_file) return;
    std::copy(bytes->begin(), bytes->end(), partial_file);
    partial_file[bytes->size()] = '\0';
    partial_file_named = 1;
}

void KeepOnInterruption() {
    partial_file_named = 0;
}
