// The event that the emulated device hands out for a connection attempt
// (RAPIINIT's heRapiInit): a manual-reset waitable timer, set at the moment
// the connection is made or fails, so that the caller's wait ends then
// without a thread of the device's own, and what the device answers turns
// from not connected to the connection's answer at that same moment. Each
// host's half (posix/connection_event.cpp, windows/connection_event.cpp)
// looks at it and closes it by the host's own means.
#pragma once

#include <cstdint>
#include <optional>

#include "host/win32.h"

namespace emulated {

// An event set after_ms milliseconds from now, or never without a time;
// nullptr when none can be made.
HANDLE NewConnectionEvent(std::optional<std::uint32_t> after_ms);

// Whether it is set now.
bool ConnectionEventIsSet(HANDLE event);

// An event not yet set is never set after this.
void StopConnectionEvent(HANDLE event);

void DropConnectionEvent(HANDLE event);

}  // namespace emulated
