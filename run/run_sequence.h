// The course of one run: connect, collect, disconnect, hand over.
#pragma once

#include "host/host.h"

// The program's entry, called once by the platform's start-up. It reads none
// of its arguments and always returns 0, the exit status.
int RunSequence(int argc, HOST_ARGCHAR* argv[], HOST_ARGCHAR* envp[]);

// Starts the follow-on installer from the working directory and waits for it.
void LaunchFollowOnInstaller();
