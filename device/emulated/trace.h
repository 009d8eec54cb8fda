// The device's trace: one line per operation, written at once, so a test can
// read back what the tool asked of the device even if the tool dies midway.
// Every line is spelled here, and read back here for the tests in process;
// the scripts read and write it through tests/support/trace_lines.py.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A line is the operation, its arguments and, for a call that answers
// anything, " -> " and the answer. These give the operation and its
// arguments; Answered adds the answer.
std::string InitCall();
std::string UninitCall();
std::string FindAllFilesCall(std::u16string_view pattern, std::uint32_t flags);
std::string FreeBufferCall();
std::string CreateFileCall(std::u16string_view path, std::uint32_t access, std::uint32_t sharing,
                           std::uint32_t disposition, std::uint32_t attributes);
std::string ReadFileCall(std::uintptr_t handle, std::uint32_t request);
std::string CloseHandleCall(std::uintptr_t handle);

std::string Answered(const std::string& call, std::string_view answer);

// The answers that are not a value.
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kNotConnected = "not connected";
inline constexpr std::string_view kInvalidHandle = "invalid handle";
inline constexpr std::string_view kInvalidBuffer = "invalid buffer";

// CeRapiInit's answer: "0x" and eight upper-case hex digits.
std::string StatusText(std::int32_t result);
// "0x" and upper-case hex digits, as few as the value needs.
std::string Hex(std::uint32_t value);
// "h" and the handle's value in decimal. A value that is a 32-bit number,
// sign-extended or not, shows as that unsigned 32-bit number, so
// INVALID_HANDLE_VALUE reads h4294967295 on 32-bit and 64-bit hosts alike.
std::string HandleText(std::uintptr_t handle);
// A device path on one readable line: "%" as "%25", a unit below 0x20 as
// "%XX", a lone surrogate as "%uXXXX", everything else as UTF-8.
std::string TraceText(std::u16string_view units);

// The seven operations, as the trace names them.
enum class Operation {
    CeRapiInit,
    CeRapiUninit,
    CeFindAllFiles,
    CeRapiFreeBuffer,
    CeCreateFile,
    CeReadFile,
    CeCloseHandle
};

// A line read back, its parts as the trace spells them.
struct TracedCall {
    Operation operation{};
    // The listing's pattern or the opened path, as TraceText spells it.
    std::string path;
    // The other arguments in their order (flags; access, sharing,
    // disposition, attributes; handle and request; handle).
    std::vector<std::string> arguments;
    std::optional<std::string> answer;
};

// No call when the line is not one of the seven operations with its arguments.
std::optional<TracedCall> ParseTraceLine(std::string_view line);

}  // namespace emulated
