#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/posix/eintr.h"
#include "host/posix/handles.h"
#include "host/posix/signal_mask.h"
#include "host/posix/text.h"
#include "host/posix/waits.h"
#include "host/utf16.h"

namespace {

// A name without a folder is one in the current directory, never one on the
// search path: the start is execve, not execvp, and "./" says so.
std::optional<std::string> ProgramPath(LPCWSTR application) {
    if (application == nullptr) return std::nullopt;
    std::optional<std::string> path = host_posix::HostPathToUtf8(application);
    if (!path || path->empty()) return std::nullopt;
    if (path->find('/') == std::string::npos) path->insert(0, "./");
    return path;
}

// Words separated by runs of blanks (space, tab); quotes have no meaning.
// No command line, or one of blanks alone, gives the application name.
std::optional<std::vector<std::string>> Arguments(LPCWSTR command_line, LPCWSTR application) {
    std::optional<std::string> text = utf16::ToUtf8(command_line != nullptr ? command_line : application);
    if (!text) return std::nullopt;
    std::vector<std::string> words;
    std::string::size_type at = 0;
    for (;;) {
        at = text->find_first_not_of(" \t", at);
        if (at == std::string::npos) break;
        const std::string::size_type end = text->find_first_of(" \t", at);
        words.push_back(text->substr(at, end - at));
        at = end;
    }
    if (words.empty()) {
        std::optional<std::string> name = utf16::ToUtf8(application);
        if (!name) return std::nullopt;
        words.push_back(*name);
    }
    return words;
}

// Every descriptor from 3 on is closed but the two kept.
void CloseAllBut(int one, int other) {
    unsigned from = 3;
    for (const int keep : {std::min(one, other), std::max(one, other)}) {
        if (keep < 0 || static_cast<unsigned>(keep) < from) continue;
        if (static_cast<unsigned>(keep) > from) (void)close_range(from, static_cast<unsigned>(keep) - 1, 0);
        from = static_cast<unsigned>(keep) + 1;
    }
    (void)close_range(from, ~0U, 0);
}

// What the program gets of the tool, given the new process before it waits
// at its gate: standard input, output and error and nothing else open; the
// signal mask the tool was started with (the tool's own hold is no part of
// it); SIGPIPE and SIGXFSZ, which the tool ignores for itself, and every
// signal it catches at their defaults; any other signal that the tool's
// parent ignored still ignored. Only async-signal-safe calls: this runs
// between the fork and the exec.
void InheritAsTheProgram(int gate, int report) {
    CloseAllBut(gate, report);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now = {};
        if (sigaction(signal, nullptr, &now) != 0) continue;
        if (now.sa_handler != SIG_DFL &&
            (now.sa_handler != SIG_IGN || signal == SIGPIPE || signal == SIGXFSZ)) {
            struct sigaction standard = {};
            standard.sa_handler = SIG_DFL;
            (void)sigaction(signal, &standard, nullptr);
        }
    }
    const sigset_t start = host_posix::StartSignalMask();
    (void)sigprocmask(SIG_SETMASK, &start, nullptr);
}

// The one start, held before the program runs: a fork that waits for a byte
// on its gate and then executes the program; the exec's error, if any, comes
// back on the report, which the exec itself closes. The child keeps no write
// end of its gate, so the gate's end comes with the tool's, however the tool
// ends (killed too): the child then ends without running the program, and
// nothing of the tool's, its standard output above all, is held past it.
pid_t StartHeld(const std::string& path, const std::vector<std::string>& words, int& gate, int& report) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    int gate_pipe[2];
    int report_pipe[2];
    if (pipe2(gate_pipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(report_pipe, O_CLOEXEC) != 0) {
        (void)close(gate_pipe[0]);
        (void)close(gate_pipe[1]);
        return -1;
    }
    // No handler of the tool's may run in the child before its signals are
    // as the program gets them.
    sigset_t all;
    sigset_t before;
    (void)sigfillset(&all);
    (void)sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        (void)close(gate_pipe[1]);
        InheritAsTheProgram(gate_pipe[0], report_pipe[1]);
        char go = 0;
        const ssize_t got = host_posix::RetryOnEintr([&] { return read(gate_pipe[0], &go, 1); });
        // The gate closed unopened: the process ends before the program ran.
        if (got != 1) _exit(127);
        (void)execve(path.c_str(), argv.data(), environ);
        const int error = errno;
        (void)write(report_pipe[1], &error, sizeof error);
        _exit(127);
    }
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    (void)close(gate_pipe[0]);
    (void)close(report_pipe[1]);
    if (pid < 0) {
        (void)close(gate_pipe[1]);
        (void)close(report_pipe[0]);
        return -1;
    }
    gate = gate_pipe[1];
    report = report_pipe[0];
    return pid;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    if (lpProcessAttributes != nullptr || lpThreadAttributes != nullptr || bInheritHandles != FALSE ||
        dwCreationFlags != CREATE_SUSPENDED || lpEnvironment != nullptr || lpCurrentDirectory != nullptr ||
        lpStartupInfo == nullptr || lpProcessInformation == nullptr)
        return FALSE;

    const std::optional<std::string> path = ProgramPath(lpApplicationName);
    if (!path) return FALSE;
    const std::optional<std::vector<std::string>> words = Arguments(lpCommandLine, lpApplicationName);
    if (!words) return FALSE;

    // Both records exist before the start, so a started program always has
    // its handles.
    HANDLE process = host_posix::NewHandle(host_posix::ObjectKind::Process);
    HANDLE thread = host_posix::NewHandle(host_posix::ObjectKind::Thread);
    int gate = -1;
    int report = -1;
    pid_t pid = -1;
    if (process != nullptr && thread != nullptr) pid = StartHeld(*path, *words, gate, report);
    if (pid < 0) {
        host_posix::DropHandle(process);
        host_posix::DropHandle(thread);
        return FALSE;
    }
    host_posix::ObjectOf(process, host_posix::ObjectKind::Process)->pid = pid;
    host_posix::HostObject* started = host_posix::ObjectOf(thread, host_posix::ObjectKind::Thread);
    started->pid = pid;
    started->gate = gate;
    started->exec_report = report;
    lpProcessInformation->hProcess = process;
    lpProcessInformation->hThread = thread;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    if (const host_posix::HostObject* timer = host_posix::ObjectOf(hHandle, host_posix::ObjectKind::Timer))
        return host_posix::WaitForTimer(*timer, dwMilliseconds);
    host_posix::HostObject* process = host_posix::ObjectOf(hHandle, host_posix::ObjectKind::Process);
    if (process == nullptr || dwMilliseconds != INFINITE) return WAIT_FAILED;
    if (process->reaped) return WAIT_OBJECT_0;
    int status = 0;
    const pid_t ended = host_posix::RetryOnEintr([&] { return waitpid(process->pid, &status, 0); });
    if (ended == process->pid) {
        process->reaped = true;
        process->status_known = true;
        process->status = status;
    } else if (ended < 0 && errno == ECHILD) {
        // Reaped already by the system (SIGCHLD ignored): it has ended all the same.
        process->reaped = true;
        process->status_known = false;
    } else {
        return WAIT_FAILED;
    }
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    const host_posix::HostObject* process = host_posix::ObjectOf(hProcess, host_posix::ObjectKind::Process);
    if (process == nullptr || lpExitCode == nullptr || !process->reaped || !process->status_known)
        return FALSE;
    if (WIFEXITED(process->status)) {
        *lpExitCode = static_cast<DWORD>(WEXITSTATUS(process->status));
    } else if (WIFSIGNALED(process->status)) {
        *lpExitCode = 128 + static_cast<DWORD>(WTERMSIG(process->status));
    } else {
        return FALSE;
    }
    return TRUE;
}

DWORD ResumeThread(HANDLE hThread) {
    host_posix::HostObject* thread = host_posix::ObjectOf(hThread, host_posix::ObjectKind::Thread);
    if (thread == nullptr) return static_cast<DWORD>(-1);
    if (thread->gate < 0) return 0;
    const char go = 1;
    const ssize_t sent = host_posix::RetryOnEintr([&] { return write(thread->gate, &go, 1); });
    (void)close(thread->gate);
    thread->gate = -1;
    // Nothing comes back from an exec that succeeded: the report closes.
    int error = 0;
    const ssize_t got =
        host_posix::RetryOnEintr([&] { return read(thread->exec_report, &error, sizeof error); });
    (void)close(thread->exec_report);
    thread->exec_report = -1;
    // A process whose program did not run has ended; it stays ours to wait
    // for, so its pid is never another's.
    return sent == 1 && got == 0 ? 1 : static_cast<DWORD>(-1);
}

BOOL TerminateProcess(HANDLE hProcess, UINT /*uExitCode*/) {
    host_posix::HostObject* process = host_posix::ObjectOf(hProcess, host_posix::ObjectKind::Process);
    if (process == nullptr || process->reaped) return FALSE;
    return kill(process->pid, SIGKILL) == 0 ? TRUE : FALSE;
}
