// The device's trace: one line per operation, written at once, so a test can
// read back what the tool asked of the device even if the tool dies midway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace emulated {

class Trace {
public:
    // Starts a fresh trace in the file MODCOLLECT_DEVICE_TRACE names; none
    // when it is unset or empty. A file that cannot be written is reported on
    // standard error and leaves the trace off.
    void Restart();
    void Line(const std::string& text);

private:
    struct Closer {
        void operator()(std::FILE* file) const { (void)std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// "0x" and upper-case hex digits, as few as the value needs.
std::string Hex(std::uint32_t value);
// "h" and the handle's value in decimal. A value that is a 32-bit number,
// sign-extended or not, shows as that unsigned 32-bit number, so
// INVALID_HANDLE_VALUE reads h4294967295 on 32-bit and 64-bit hosts alike.
std::string HandleText(std::uintptr_t handle);

}  // namespace emulated
