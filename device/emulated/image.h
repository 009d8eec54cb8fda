// Device images: a whole device tree written as JSON, so a test can state
// exactly what the device holds, including names and faults a host folder
// cannot hold.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/emulated/tree.h"

namespace emulated {

struct ImageEntry {
    enum class Kind { Directory, File };

    std::u16string name;  // empty for the root only
    Kind kind = Kind::Directory;
    std::uint32_t attributes = 0;  // further bits as written in the image

    // Directory.
    std::vector<ImageEntry> entries;
    bool fail_list = false;

    // File: either bytes as given or size bytes generated on read.
    std::string bytes;
    bool generated = false;
    std::uint64_t size = 0;
    bool fail_open = false;
    bool fail_read = false;
    std::uint64_t reads_before_failure = 0;
    std::uint64_t chunk = 0;  // 0: no limit

    std::uint64_t FileSize() const { return generated ? size : bytes.size(); }
    // What a listing record shows.
    std::uint32_t ListedAttributes() const;
};

inline constexpr std::uint64_t kMaxGeneratedSize = std::uint64_t{1} << 53;

struct DeviceImage {
    std::int32_t connect = 0;
    // Held apart so the index below stays valid when the image moves.
    std::unique_ptr<ImageEntry> root;
    // Files by dirpath+name, directories by dirpath+name+"\", the root by "\".
    std::unordered_map<std::u16string, const ImageEntry*> by_path;

    // The directory a listing pattern (directory path + "*") names, or null.
    const ImageEntry* FindDirectory(std::u16string_view pattern) const;
    // The file a path names, or null (also for a directory).
    const ImageEntry* FindFile(std::u16string_view path) const;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ImageError, whose message says what breaks the rules and where.
DeviceImage ParseImage(std::string_view json_text);

std::unique_ptr<DeviceTree> MakeImageTree(DeviceImage image);

}  // namespace emulated
