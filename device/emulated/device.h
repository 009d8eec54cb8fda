// The emulated device behind the Remote API operations: what
// MODCOLLECT_DEVICE names, one connection or attempt at a time, made when
// MODCOLLECT_DEVICE_CONNECT_MS says, the listings and file handles handed
// out over it, and the trace of every call.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "device/emulated/trace.h"
#include "device/emulated/tree.h"
#include "device/rapi.h"

namespace emulated {

class Device {
public:
    // Re-reads the device and opens a connection when it answers with
    // success; returns once the connection is made, and without one never.
    std::int32_t Init();
    // Re-reads the device and begins an attempt that ends when the connection
    // is made: init's event is set then, and from then on the device answers
    // as hrRapiInit says, which the call fills in already. Before, every call
    // answers as not connected. The event is the device's, and lives until
    // the next request.
    std::int32_t InitEx(RAPIINIT* init);
    // Closes the connection, or stops an attempt that has not ended: its
    // event is then never set.
    std::int32_t Uninit();
    // Null text pointers and out-pointers fail. On failure *count is 0 and
    // *array null.
    bool FindAllFiles(const char16_t* pattern, std::uint32_t flags, std::uint32_t* count,
                      CE_FIND_DATA** array);
    std::int32_t FreeBuffer(const void* buffer);
    // The handle K (1, 2, ...), or 0 when nothing opens.
    std::uintptr_t Open(const char16_t* path, std::uint32_t access, std::uint32_t sharing,
                        std::uint32_t disposition, std::uint32_t attributes);
    bool Read(std::uintptr_t handle, void* buffer, std::uint32_t request, std::uint32_t* delivered);
    bool Close(std::uintptr_t handle);

private:
    void Disconnect();
    std::int32_t Attach();
    std::int32_t BeginAttempt(RAPIINIT* init);
    // Ends the attempt whose event has been set, as the next call finds it.
    void SettleAttempt();
    void ForgetAttempt();

    Trace trace_;
    long long latency_us_ = 0;
    bool connected_ = false;
    std::unique_ptr<DeviceTree> tree_;
    std::unordered_map<const void*, std::unique_ptr<CE_FIND_DATA[]>> listings_;
    std::unordered_map<std::uintptr_t, std::unique_ptr<FileReader>> files_;
    std::uintptr_t handed_out_ = 0;
    HANDLE attempt_event_ = nullptr;
    bool attempt_pending_ = false;
    std::int32_t attempt_result_ = 0;
};

// The one device of the process, behind the exported operations.
Device& ProcessDevice();

// The calls that have waited out the latency of the link so far in the
// process: every call that crosses it, once MODCOLLECT_DEVICE_LATENCY_US sets
// one. A test tells by it which calls are delayed without timing them.
std::uint64_t RoundTripsWaited();

}  // namespace emulated
