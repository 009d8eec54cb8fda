#include <algorithm>
#include <iterator>

#include "run/run_sequence.h"

FollowOnEnd LaunchFollowOnInstaller(FollowOnQuestion question) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a copy.
    WCHAR commandLine[std::size(FOLLOW_ON_PROGRAM)];
    std::copy(std::begin(FOLLOW_ON_PROGRAM), std::end(FOLLOW_ON_PROGRAM), commandLine);

    FollowOnEnd end;
    PrintNarrow("starting Trelvane,exe\n\n");
    end.started = CreateProcessUnlessInterrupted(FOLLOW_ON_PROGRAM, commandLine, &startup, &process) != FALSE;
    if (!end.started) PrintNarrow("CreateProcess failed. Could not start Trelvane\n\n\n");
    PrintNarrow("At end of Trelvane CreateProcess - waiting for Trelvane to end.\n\n");
    if (end.started) {
        // RAPI.dll may have left a window on this thread: a follow-on program
        // that broadcasts with SendMessage waits until it has taken the message.
        (void)WaitForObjectDispatchingMessages(process.hProcess, INFINITE);
        if (question == FOLLOW_ON_EXIT_CODE_ASKED)
            end.exitCodeRead = GetExitCodeProcess(process.hProcess, &end.exitCode) != FALSE;
        (void)CloseHandle(process.hProcess);
        (void)CloseHandle(process.hThread);
    }
    PrintNarrow("Finished with Trelvanne - now do the install\n\n\n");
    return end;
}
