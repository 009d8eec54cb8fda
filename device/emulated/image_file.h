// Reading a device image's text from a host file, by the calls of the host's
// own system, as folder mode reads a folder. Each host's half
// (posix/image_file.cpp, windows/image_file.cpp) opens the file and tells a
// regular file and its size by its own system's calls; the reading and its
// refusals are the same on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace emulated {

// The largest image read. The tests' largest images (the stress run's device
// of 100,000 entries) take under 4 MiB of text; sixteen times that leaves room
// for any device a test could want, and keeps what a wrong file can make the
// reader hold, with the parsed tree several times the text, within a test
// machine's memory.
constexpr std::uint64_t kMaxImageMebibytes = 64;
constexpr std::uint64_t kMaxImageBytes = kMaxImageMebibytes << 20;

// Appends the image's text to text; a refusal (named after name) when the file
// cannot be read, is not a regular file, or is larger than kMaxImageBytes.
// Only a regular file is read: a FIFO or a pipe would keep the open or the read
// waiting, and a device such as /dev/zero would feed it for ever.
std::optional<std::string> ReadImageFile(const std::filesystem::path& where, const std::string& name,
                                         std::string& text);

// How a host's half ended reading a file.
struct HostFileRead {
    enum class Outcome { Whole, Failed, Irregular, TooLarge };
    Outcome outcome = Outcome::Whole;
    // Failed: why, in the system's words. Irregular: what the file is
    // ("a FIFO", "not a regular file"), completing "... is ".
    std::string why;
};

// The host's half: opens the file at where without waiting on it and, when it
// is a regular file of at most most bytes, appends it whole to text.
HostFileRead ReadRegularHostFile(const std::filesystem::path& where, std::uint64_t most, std::string& text);

// Both halves read the opened file in chunks so: read_chunk(chunk, size, got,
// why) puts at most size bytes into chunk, got telling how many, 0 at the end,
// or fails with why. A file that grows meanwhile is held to most too.
template <typename ReadChunk>
HostFileRead AppendChunks(std::uint64_t most, std::string& text, ReadChunk read_chunk) {
    HostFileRead read;
    char chunk[65536];
    for (;;) {
        std::size_t got = 0;
        if (!read_chunk(chunk, sizeof chunk, got, read.why)) {
            read.outcome = HostFileRead::Outcome::Failed;
            return read;
        }
        if (got == 0) return read;
        if (text.size() + got > most) {
            read.outcome = HostFileRead::Outcome::TooLarge;
            return read;
        }
        text.append(chunk, got);
    }
}

}  // namespace emulated
