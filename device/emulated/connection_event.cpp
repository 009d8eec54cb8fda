#include "device/emulated/connection_event.h"

namespace emulated {

HANDLE NewConnectionEvent(std::optional<std::uint32_t> after_ms) {
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (timer == nullptr || !after_ms) return timer;
    // A due time below zero counts from now, in units of 100 ns.
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<std::int64_t>(*after_ms) * 10000;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE) return timer;
    DropConnectionEvent(timer);
    return nullptr;
}

void StopConnectionEvent(HANDLE event) {
    (void)CancelWaitableTimer(event);
}

}  // namespace emulated
