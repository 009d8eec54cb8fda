#include <algorithm>
#include <iterator>

#include "run/run_sequence.h"

namespace {

// No directory part: Windows completes it from the current directory and
// never searches the path, so only the working folder's program can start.
const WCHAR FOLLOW_ON_PROGRAM[] = TEXT("Trelvane.exe");

}  // namespace

void LaunchFollowOnInstaller(FollowOnEnd* end) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a copy.
    WCHAR commandLine[std::size(FOLLOW_ON_PROGRAM)];
    std::copy(std::begin(FOLLOW_ON_PROGRAM), std::end(FOLLOW_ON_PROGRAM), commandLine);

    PrintNarrow("starting Trelvane,exe\n\n");
    // An interruption that has begun keeps the hold until the process ends,
    // so once the run is being ended no follow-on program starts, to run on
    // unawaited; one that comes during the start waits and ends the run then.
    HoldInterruptions();
    const BOOL started = CreateProcessW(FOLLOW_ON_PROGRAM, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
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
