#include <algorithm>
#include <iterator>

#include "run/run_sequence.h"

namespace {

// No directory part: Windows completes it from the current directory and
// never searches the path, so only the working folder's program can start.
const WCHAR FOLLOW_ON_PROGRAM[] = TEXT("Trelvane.exe");

// What ResumeThread returns when it fails.
constexpr DWORD RESUME_FAILED = static_cast<DWORD>(-1);
// The exit status of a follow-on program ended before it ran.
constexpr UINT FOLLOW_ON_ENDED = 1;

}  // namespace

void LaunchFollowOnInstaller(FollowOnEnd* end) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a copy.
    WCHAR commandLine[std::size(FOLLOW_ON_PROGRAM)];
    std::copy(std::begin(FOLLOW_ON_PROGRAM), std::end(FOLLOW_ON_PROGRAM), commandLine);

    PrintNarrow("starting Trelvane,exe\n\n");
    // The program starts suspended, and runs only once the run knows that no
    // interruption has begun: one that came during the start would otherwise
    // end the tool with the program running on, never awaited. Inside the
    // hold the program is ended or let go, and an interruption ends the run
    // at its release.
    DeferInterruptions();
    BOOL started = CreateProcessW(FOLLOW_ON_PROGRAM, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                  nullptr, nullptr, &startup, &process);
    HoldInterruptions();
    if (started && (InterruptionHasBegun() || ResumeThread(process.hThread) == RESUME_FAILED)) {
        (void)TerminateProcess(process.hProcess, FOLLOW_ON_ENDED);
        (void)CloseHandle(process.hProcess);
        (void)CloseHandle(process.hThread);
        started = FALSE;
    }
    ReleaseInterruptions();
    if (!started) PrintNarrow("CreateProcess failed. Could not start Trelvane\n\n\n");
    PrintNarrow("At end of Trelvane CreateProcess - waiting for Trelvane to end.\n\n");
    if (started) {
        (void)WaitForSingleObject(process.hProcess, INFINITE);
        if (end != nullptr) end->exitCodeRead = GetExitCodeProcess(process.hProcess, &end->exitCode) != FALSE;
        (void)CloseHandle(process.hProcess);
        (void)CloseHandle(process.hThread);
    }
    PrintNarrow("Finished with Trelvanne - now do the install\n\n\n");
    if (end != nullptr) end->started = started != FALSE;
}
