// The device's trace: one line per operation, written at once, so a test can
// read back what the tool asked of the device even if the tool dies midway.
// Every line is spelled here, after the layouts below. The tests read the
// lines back by the same layouts through tests/support/trace_lines.h in
// process, and the scripts through tests/support/trace_lines.py.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace emulated {

// The operations, as the trace names them, and the end of an attempt that
// CeRapiInitEx began, which the trace records as a line of its own.
enum class Operation {
    CeRapiInit,
    CeRapiUninit,
    CeFindAllFiles,
    CeRapiFreeBuffer,
    CeCreateFile,
    CeReadFile,
    CeCloseHandle,
    CeRapiInitEx,
    AttemptEnded
};

// How each operation's line is laid out, in the order of Operation: the
// operation's name; for a listing and an open, a path, which may hold blanks;
// then as many values, each without a blank.
struct LineLayout {
    std::string_view name;
    bool path;
    std::size_t values;
};

inline constexpr LineLayout kLineLayouts[] = {
    {"CeRapiInit", false, 0},       {"CeRapiUninit", false, 0}, {"CeFindAllFiles", true, 1},
    {"CeRapiFreeBuffer", false, 0}, {"CeCreateFile", true, 4},  {"CeReadFile", false, 2},
    {"CeCloseHandle", false, 1},    {"CeRapiInitEx", false, 0}, {"AttemptEnded", false, 0},
};
static_assert(std::size(kLineLayouts) == static_cast<std::size_t>(Operation::AttemptEnded) + 1,
              "one layout for each operation");

// Between the arguments and the answer. No answer holds it, so the last one
// on a line ends the arguments, whatever a path holds.
inline constexpr std::string_view kAnswerMark = " -> ";

class Trace {
public:
    // Starts a fresh trace in the file MODCOLLECT_DEVICE_TRACE names; none
    // when it is unset or empty. A file that cannot be written is reported on
    // standard error and leaves the trace off.
    void Restart();
    // Writes the line that text() spells. Only a trace that is being written
    // has it spelled: the device's calls cost no formatting without one.
    template <typename Text>
    void Line(Text text) {
        if (file_) Write(text());
    }

private:
    void Write(const std::string& line);

    struct Closer {
        void operator()(std::FILE* file) const { (void)std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// A line is the operation, its arguments and, for a call that answers
// anything, " -> " and the answer. These give the operation and its
// arguments; Answered adds the answer.
std::string InitCall();
std::string InitExCall();
std::string AttemptEndedCall();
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
// CeRapiUninit's, when it stopped an attempt that had not ended.
inline constexpr std::string_view kStopped = "stopped";

// The answer of CeRapiInit and CeRapiInitEx, and an attempt's result: "0x"
// and eight upper-case hex digits.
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

}  // namespace emulated
