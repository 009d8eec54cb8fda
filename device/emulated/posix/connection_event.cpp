#include "device/emulated/connection_event.h"
#include "host/posix/handles.h"
#include "host/posix/waits.h"

namespace emulated {

// The host's own look, not WaitForSingleObject: the fault seam of the tests
// counts the tool's waits, and this is the device's.
bool ConnectionEventIsSet(HANDLE event) {
    return host_posix::TimerIsSet(event);
}

// A timer's record is all its handle holds. Dropped so, its close too stays
// out of the seam's count of the tool's closes.
void DropConnectionEvent(HANDLE event) {
    host_posix::DropHandle(event);
}

}  // namespace emulated
