// What ties a program started held to the tool until it is let go, so that a
// tool that ends before it lets the program go, however it ends (killed too,
// by TerminateProcess or Task Manager's Details tab), never leaves the program
// held for ever. The POSIX host's held start ties the program by itself (its
// gate reaches its end with the tool): there these do nothing. On Windows a
// suspended process stays suspended after its creator has ended; there the
// program is started in a job object that the system ends, every process in
// it, once the tool's one handle to it closes, which the system does as the
// tool ends.
#pragma once

#include "host/win32.h"

// Called right before the held start: what the tool starts from now on is
// tied to it from its creation on, with no moment between the two. The tie,
// or nullptr where there is none: on POSIX, or where the system refuses a job
// object, as Windows 7 and earlier refuse one to a tool that runs in a job
// already (its caller's). Without a tie the program is started all the same,
// and a tool that ends before it lets the program go leaves the program held.
HANDLE TieWhatTheToolStarts();

// Once the held program is let go, or ended: what the tool started runs on
// whatever comes of the tool, as an untied program would. Where the system
// does not lift the tie, it stays until the tool ends.
void Untie(HANDLE tie);
