// The course of one run: connect, collect, disconnect, hand over.
#pragma once

#include "host/host.h"

// The program's entry, called once by the platform's start-up. Of its
// arguments it reads the options (run/run_options.h). Without one the exit
// status is always 0. With --help or --version it prints the usage text or
// the version and ends with 0, doing nothing else. With any other option,
// the first of the EXIT_ statuses below that applies, or 0 when the
// collection was complete, the report (if asked for) written and the
// follow-on program (unless --no-follow-on) ended with status 0.
int RunSequence(int argc, HOST_ARGCHAR* argv[], HOST_ARGCHAR* envp[]);

constexpr int EXIT_USAGE_ERROR = 1;
constexpr int EXIT_NOT_CONNECTED = 2;
constexpr int EXIT_REPORT_NOT_WRITTEN = 3;
constexpr int EXIT_INCOMPLETE = 4;
constexpr int EXIT_FOLLOW_ON_NOT_STARTED = 5;
constexpr int EXIT_FOLLOW_ON_FAILED = 6;

// What is asked of the follow-on program once it has ended.
enum FollowOnQuestion {
    // Nothing: a run without options makes no call beyond the start, the
    // wait and the closes.
    FOLLOW_ON_NOTHING_ASKED,
    // Its exit code (GetExitCodeProcess), for the exit status of a run with
    // options.
    FOLLOW_ON_EXIT_CODE_ASKED,
};

// How the follow-on program ended: whether it started, and, where its exit
// code was asked for, whether it could be read and what it was.
struct FollowOnEnd {
    bool started = false;
    bool exitCodeRead = false;
    DWORD exitCode = 0;
};

// The follow-on installer: a name without a directory part, which Windows
// completes from the current directory, never searching the path, so that
// only the working folder's program can start.
inline constexpr WCHAR FOLLOW_ON_PROGRAM[] = TEXT("Trelvane.exe");

// Starts the follow-on installer from the working directory, held until it
// is known that no interruption has begun, waits for it without time limit,
// and prints the closing messages.
FollowOnEnd LaunchFollowOnInstaller(FollowOnQuestion question);
