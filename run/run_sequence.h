// The course of one run: connect, collect, disconnect, hand over.
#pragma once

#include "host/host.h"

// The program's entry, called once by the platform's start-up. Of its
// arguments it reads "--report FILE" alone. Without it the exit status is
// always 0; with it, the first of the EXIT_ statuses below that applies, or
// 0 when the collection was complete, the report written and the follow-on
// program ended with status 0.
int RunSequence(int argc, HOST_ARGCHAR* argv[], HOST_ARGCHAR* envp[]);

constexpr int EXIT_USAGE_ERROR = 1;
constexpr int EXIT_NOT_CONNECTED = 2;
constexpr int EXIT_REPORT_NOT_WRITTEN = 3;
constexpr int EXIT_INCOMPLETE = 4;
constexpr int EXIT_FOLLOW_ON_NOT_STARTED = 5;
constexpr int EXIT_FOLLOW_ON_FAILED = 6;

// How the follow-on program ended, for a run that reports it.
struct FollowOnEnd {
    bool started = false;
    bool exitCodeRead = false;
    DWORD exitCode = 0;
};

// Starts the follow-on installer from the working directory and waits for it.
// With end, also asks how it ended; without, asks nothing more than the start
// and the wait.
void LaunchFollowOnInstaller(FollowOnEnd* end = nullptr);
