// What an ending of the run from outside leaves behind. Ctrl+C, Ctrl+Break,
// a closed console window, a logoff or a shutdown on Windows, and on POSIX
// every signal that another process, a limit or the terminal sends to end a
// program, end the run as they would anyway, but first remove the one host
// file that is being written, so that the follow-on installer never takes a
// partial module for a whole one, and no follow-on program starts after them.
// The ending may come while the tool waits on a device that never answers, so
// it cannot wait for the copy to reach a safe point: the file is named to it
// beforehand instead. An ending that cannot be caught (SIGKILL,
// TerminateProcess, a power loss) can still leave that file partial.
#pragma once

#include "host/host_file.h"
#include "host/win32.h"

// Called once by the start-up, before the run.
void InstallInterruptionCleanup();

// Between these two calls an interruption waits, so that it never meets the
// record of the host file being written half made. Held only around that
// record and the decision on the follow-on program, never around a call that
// may take long (a device call, a message, an open, a close or a flush of a
// host file, a process start): the system ends a console program 5 seconds
// after its window is closed or the session ends, and the interruption must
// have its turn before then. An interruption that has begun holds it in turn
// until the process ends: after it, the run creates no host file and starts
// no program.
void HoldInterruptions();

// Ends the hold. An interruption that has begun meanwhile, or that was put
// off (DeferInterruptions), takes its course here, and the call does not
// return: the named host file is removed and the process ends as the
// interruption ends it.
void ReleaseInterruptions();

// Before a call that makes something an interruption must not leave behind
// (the create of a host file, the start of the follow-on program), outside the
// hold: an interruption that comes from here to the next HoldInterruptions is
// put off until the ReleaseInterruptions after it, by which time the run has
// named what the call made, or done away with it. Should that call never
// return, the interruption waits with it (until the system ends the process,
// on a close or a session's end).
void DeferInterruptions();

// Only inside the hold: whether an interruption has begun, to end the run at
// the next ReleaseInterruptions; what the run has started it undoes first.
bool InterruptionHasBegun();

// Only inside the hold: names the host file, just opened, that an
// interruption removes, by its path and identity. The path is copied: should
// it lead to another file by the time the interruption comes, that file is
// not the tool's to remove, and stays.
void RemoveOnInterruption(const HostFile& file);

// Only inside the hold: the named host file is whole now, or already removed;
// an interruption keeps what mods.d holds.
void KeepOnInterruption();
