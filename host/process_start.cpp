// The start of a program that an interruption must not leave running
// unawaited, shared by every host: written over the Win32 calls and the hold
// of host/interruption_hold.h, and the tie of host/process_tie.h that ends the
// held program with the tool, however the tool ends, until it is let go.
#include "host/interruption.h"
#include "host/interruption_hold.h"
#include "host/process_tie.h"

namespace {

// What ResumeThread returns when it fails.
constexpr DWORD kResumeFailed = static_cast<DWORD>(-1);
// The exit status of a program ended before it ran.
constexpr UINT kEndedBeforeItRan = 1;

}  // namespace

BOOL CreateProcessUnlessInterrupted(LPCWSTR application_name, LPWSTR command_line,
                                    LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
    // Started suspended, so that none of the program runs until it is known
    // that no interruption has begun; inside the hold the program is ended
    // or let go, and an interruption ends the run at its release.
    DeferInterruptions();
    // Tied from its creation on, so that a tool that ends before the let go,
    // by any means, takes the held program with it.
    const HANDLE tie = TieWhatTheToolStarts();
    BOOL started = CreateProcessW(application_name, command_line, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                  nullptr, nullptr, startup_info, process_information);
    HoldInterruptions();
    if (started && (InterruptionHasBegun() || ResumeThread(process_information->hThread) == kResumeFailed)) {
        (void)TerminateProcess(process_information->hProcess, kEndedBeforeItRan);
        (void)CloseHandle(process_information->hProcess);
        (void)CloseHandle(process_information->hThread);
        *process_information = PROCESS_INFORMATION{};
        started = FALSE;
    }
    // Untied inside the hold, so that an interruption that comes once the
    // program runs ends the tool alone, as one that comes later does.
    Untie(tie);
    ReleaseInterruptions();
    return started;
}
