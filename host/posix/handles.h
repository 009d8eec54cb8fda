// What a HANDLE of the POSIX host points at: a small record of our own per
// open file, started process or its thread, search, or waitable timer.
#pragma once

#include <sys/types.h>
#include <time.h>

#include "host/posix/win32.h"

namespace host_posix {

enum class ObjectKind : unsigned char { File, Process, Thread, Search, Timer };

struct HostObject {
    ObjectKind kind;
    int fd = -1;                // File: owned, closed with the handle.
    off_t position = 0;         // File: where the next write goes, moved by writing alone.
    pid_t pid = 0;              // Process and Thread.
    bool reaped = false;        // Process: waited for, so the pid is no longer ours.
    int status = 0;             // Process: as waitpid reported it, once reaped, unless the
    bool status_known = false;  // system reaped it; what GetExitCodeProcess tells.
    int gate = -1;              // Thread of a held process: written to let it go.
    int exec_report = -1;       // Thread of a held process: the error of a failed exec, or nothing.
    bool armed = false;         // Timer: set at due, on the monotonic clock; never set while false.
    timespec due{};
};

// A new record behind a new handle, or nullptr when memory ran out.
HANDLE NewHandle(ObjectKind kind);

// The record of a handle of that kind; nullptr for none, INVALID_HANDLE_VALUE
// or a handle of another kind.
HostObject* ObjectOf(HANDLE handle, ObjectKind kind);

// Frees the record alone, for a handle that was never handed out.
void DropHandle(HANDLE handle);

// The last error that a failed open's errno stands for.
DWORD ErrorOfOpen(int error);

}  // namespace host_posix
