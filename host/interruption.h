// What an interruption of the run leaves behind. Ctrl+C, Ctrl+Break or a
// closed console window on Windows, SIGINT, SIGTERM or SIGHUP on POSIX, end
// the run as they would anyway, but first remove the one host file that is
// being written, so that the follow-on installer never takes a partial module
// for a whole one. The interruption may come while the tool waits on a device
// that never answers, so it cannot wait for the copy to reach a safe point:
// the file is named to it beforehand instead.
#pragma once

// Called once by the start-up, before the run.
void InstallInterruptionCleanup();

// Between these two calls an interruption waits: while a host file is being
// created, so that it finds the file either not there yet or already named by
// RemoveOnInterruption, and while it is closed and kept or removed, so that
// it never removes a whole module. Held around those host calls only, never
// around a device call, which may never return.
void HoldInterruptions();
void ReleaseInterruptions();

// Names the host file that an interruption removes, or none (nullptr) once
// the file is whole or removed. The path is copied.
void RemoveOnInterruption(const WCHAR* hostPath);
