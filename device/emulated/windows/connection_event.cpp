#include "device/emulated/connection_event.h"

namespace emulated {

// The timer's own state, not a clock of the device's: Windows sets a timer
// by a clock of its own, at that clock's next tick, and the device answers
// as connected from the moment the caller's wait can see the event set, no
// sooner and no later.
bool ConnectionEventIsSet(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void DropConnectionEvent(HANDLE event) {
    (void)CloseHandle(event);
}

}  // namespace emulated
