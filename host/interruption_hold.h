// The interruption's own lock and record, behind the calls of
// host/interruption.h: each platform's clean-up (host/posix/interruption.cpp,
// host/windows/interruption.cpp) keeps them, the shared host code of that
// header takes them, and the host's own tests drive them. Nothing of the run
// calls them.
#pragma once

#include "host/file_identity.h"
#include "host/win32.h"

// Between these two calls an interruption waits, so that it never meets its
// record of the host file being written half made, nor the run halfway
// through its decision on a program it has started.
//
// Nothing that may take long ever runs inside the hold: not a device call, a
// message, nor an open, a close, a flush, a removal or a search of a host
// file, nor a process start. The system ends a console program 5 seconds
// after its window is closed or the session ends, and the interruption must
// have had its turn by then. Inside the hold the run only names or un-names
// the record, asks whether an interruption has begun, and lets a held
// program go or ends it (ResumeThread, TerminateProcess, the lift of its tie
// and the closes of its handles). Those return at once but for ResumeThread
// on POSIX, which waits until the program's exec has been made or has failed:
// the start of an image the system has at hand. An interruption that has
// begun holds it in turn until the process ends: after it, the run creates
// no host file and starts no program.
void HoldInterruptions();

// Ends the hold. An interruption that has begun meanwhile, or that was put
// off (DeferInterruptions), takes its course here, and the call does not
// return: the named host file is removed and the process ends as the
// interruption ends it.
void ReleaseInterruptions();

// Before a call that makes something an interruption must not leave behind
// (the create of a host file, the start of a program), outside the hold: an
// interruption that comes from here to the next HoldInterruptions is put off
// until the ReleaseInterruptions after it, by which time the record names
// what the call made, or the call's work is undone. Should that call never
// return, the interruption waits with it (until the system ends the process,
// on a close or a session's end).
void DeferInterruptions();

// Only inside the hold: whether an interruption has begun, to end the run at
// the next ReleaseInterruptions; what the run has started it undoes first.
bool InterruptionHasBegun();

// Only inside the hold: names the host file, just opened, that an
// interruption removes, by its path and identity. The path is copied whole:
// should it lead to another file by the time the interruption comes, that
// file is not the tool's to remove, and stays.
void RemoveOnInterruption(const WCHAR* path, const HostFileIdentity& identity);

// Only inside the hold: the named host file is whole now, or already removed;
// an interruption leaves the host's files as they are.
void KeepOnInterruption();
