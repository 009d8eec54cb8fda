// Reading a device image's text from a host file, by the calls of the host's
// own system, as folder mode reads a folder.
#pragma once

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
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{64} << 20;

// Appends the image's text to text; a refusal (named after name) when the file
// cannot be read, is not a regular file, or is larger than kMaxImageBytes.
// Only a regular file is read: a FIFO or a pipe would keep the open or the read
// waiting, and a device such as /dev/zero would feed it for ever.
std::optional<std::string> ReadImageFile(const std::filesystem::path& where, const std::string& name,
                                         std::string& text);

// The refusal for an image over the limit.
std::string TooLarge(const std::string& name);

}  // namespace emulated
