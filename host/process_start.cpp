// The start of a program that an interruption must not leave running
// unawaited, shared by every host: written over the Win32 calls and the hold
// of host/interruption_hold.h. Whatever ties the held program to the tool
// belongs here, beside the hold.
#include "host/interruption.h"
#include "host/interruption_hold.h"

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
    ReleaseInterruptions();
    return started;
}
