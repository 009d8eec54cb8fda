// The POSIX host's waitable timers, which the emulated device hands out as
// the event of a connection attempt, and the wait on one, to which
// WaitForSingleObject passes a timer's handle. A timer belongs to one thread:
// nothing sets or stops it while that thread waits on it.
#pragma once

#include "host/posix/handles.h"

namespace host_posix {

// WaitForSingleObject for a timer's record.
DWORD WaitForTimer(const HostObject& timer, DWORD milliseconds);

// Whether the timer is set now. The emulated device looks so at its own
// timer, which is not one of the tool's waits.
bool TimerIsSet(HANDLE timer);

}  // namespace host_posix
